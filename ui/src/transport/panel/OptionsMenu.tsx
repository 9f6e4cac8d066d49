/* The "Options" menu of the transport row, opening upward. */
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import { Settings2 } from "lucide-solid";
import { For, type JSX } from "solid-js";
import type { SpatialisationMode } from "../../backend/types";
import { seedChoices } from "../../contour/seed";
import type { TransportControls } from "./controls";

const oversamplingMessage = "Oversampling is disabled above 48 kHz output sample rate.";

const spatialisations: [SpatialisationMode, string][] = [
  ["asFile", "As File"],
  ["xPos", "X Position"],
  ["yPos", "Y Position"],
  ["randomPan", "Random Pan"],
];
const exports: [string, string][] = [
  ["custom", "WAV — Custom"],
  ["similarity", "WAV — Similarity"],
  ["loudness", "WAV — Loudness"],
  ["novelty", "WAV — Novelty"],
  ["loops", "WAV — Loops"],
];

const Check = () => <DropdownMenu.ItemIndicator class="menu__check">✓</DropdownMenu.ItemIndicator>;

function Sub(props: { label: string; children: JSX.Element }) {
  return (
    <DropdownMenu.Sub overlap gutter={4}>
      <DropdownMenu.SubTrigger class="menu__item menu__sub-trigger">
        {props.label}
        <span class="menu__arrow">▸</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent class="menu menu--sub">{props.children}</DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}

function Radio<T extends string>(props: { value: T; options: [T, string][]; onChange(value: T): void }) {
  return (
    <DropdownMenu.RadioGroup value={props.value} onChange={(v) => v && props.onChange(v as T)}>
      <For each={props.options}>
        {([value, label]) => (
          <DropdownMenu.RadioItem class="menu__item" value={value}>
            <DropdownMenu.ItemLabel>{label}</DropdownMenu.ItemLabel>
            <Check />
          </DropdownMenu.RadioItem>
        )}
      </For>
    </DropdownMenu.RadioGroup>
  );
}

function Toggle(props: { label: string; checked: boolean; disabled?: boolean; onChange(): void }) {
  return (
    <DropdownMenu.CheckboxItem
      class="menu__item"
      checked={props.checked}
      disabled={props.disabled}
      data-disabled={props.disabled ? "" : undefined}
      onChange={() => props.onChange()}
    >
      <DropdownMenu.ItemLabel>{props.label}</DropdownMenu.ItemLabel>
      <Check />
    </DropdownMenu.CheckboxItem>
  );
}

export function OptionsMenu(props: { controls: TransportControls }) {
  const c = props.controls;
  const { transport, map, window: win, sources } = c.signals;
  const oversamplingLocked = () => {
    const rate = transport.outputSampleRateHz();
    return rate !== null && rate > 48000 && transport.oversamplingMode() === "1x";
  };
  return (
    <DropdownMenu placement="top-start" onOpenChange={(open) => open && void c.optional("refreshMidiInputs")()}>
      <DropdownMenu.Trigger class="icon-btn ghost transport-btn--options">
        <Settings2 size={16} />
        <span>Options</span>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content class="menu transport-options-menu">
          <Sub label="Spatialisation">
            <Radio value={transport.spatialisation()} options={spatialisations} onChange={c.setSpatialisation} />
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Contours">
            <DropdownMenu.Group>
              <DropdownMenu.GroupLabel class="menu__group-label">Seed</DropdownMenu.GroupLabel>
              <Radio
                value={String(map.plasmaSeed())}
                options={seedChoices.map(({ value, label }) => [value, label] as [string, string])}
                onChange={(v) => void c.optional("selectContourSeed")(v)}
              />
            </DropdownMenu.Group>
            <DropdownMenu.Separator class="menu__separator" />
            <DropdownMenu.Item class="menu__item" onSelect={() => void c.optional("regenerateContours")()}>
              Regenerate
            </DropdownMenu.Item>
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Toggle
            label="Limiter"
            checked={transport.limiterEnabled()}
            onChange={() => c.setLimiterEnabledAndApply(!transport.limiterEnabled())}
          />
          <Toggle
            label="Oversampling"
            checked={transport.oversamplingMode() !== "1x"}
            disabled={oversamplingLocked()}
            onChange={() =>
              c.applyOversamplingMode(transport.oversamplingMode() !== "1x" ? "1x" : "auto", oversamplingMessage)
            }
          />
          <Toggle label="Loop Overlap" checked={transport.loopOverlap()} onChange={c.toggleLoopOverlap} />
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Waveform">
            <Radio
              value={sources.waveformAutoSelect() ? "auto" : "manual"}
              options={[
                ["manual", "Manual (Active Layer)"],
                ["auto", "Auto-Select"],
              ]}
              onChange={(v) => {
                const auto = v === "auto";
                if (c.has("setWaveformAutoSelect")) void c.optional("setWaveformAutoSelect")(auto);
                else sources.setWaveformAutoSelect(auto);
              }}
            />
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Sequencer">
            <Sub label="Limits">
              <Radio
                value={map.contourFollowBoundsMode()}
                options={[
                  ["viewport", "Current Viewport"],
                  ["analysis", "Analysis Bounds"],
                ]}
                onChange={(v) => {
                  map.setContourFollowBoundsMode(v);
                  void c.optional("resetContourFollowPaths")();
                }}
              />
            </Sub>
            <DropdownMenu.Separator class="menu__separator" />
            <Sub label="Rate">
              <Radio
                value={map.contourFollowRateMode()}
                options={[
                  ["adapt", "Adapt to Contour"],
                  ["constant", "Stay Constant"],
                ]}
                onChange={(v) => map.setContourFollowRateMode(v as "adapt" | "constant")}
              />
            </Sub>
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Bake">
            <Toggle
              label="Tiny-fades"
              checked={win.segmentBurnFades()}
              onChange={() => c.setSegmentBurnFadesAndApply(!win.segmentBurnFades())}
            />
            <Toggle
              label="Pre-normalize"
              checked={transport.preNormalize()}
              onChange={() => c.setPreNormalizeAndDirty(!transport.preNormalize())}
            />
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="MIDI IO">
            <DropdownMenu.Item class="menu__item" onSelect={() => void c.optional("beginMidiLearnXyX")()}>
              Learn PCA Map X
            </DropdownMenu.Item>
            <DropdownMenu.Item class="menu__item" onSelect={() => void c.optional("beginMidiLearnXyY")()}>
              Learn PCA Map Y
            </DropdownMenu.Item>
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Export">
            <For each={exports}>
              {([sort, label]) => (
                <DropdownMenu.Item class="menu__item" onSelect={() => void c.optional("exportWav")(sort)}>
                  {label}
                </DropdownMenu.Item>
              )}
            </For>
          </Sub>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}
