/* The "Options" menu of the transport row, opening upward. */
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import Settings2 from "lucide-solid/icons/settings-2";
import { For } from "solid-js";
import type { ExportSort, SpatialisationMode } from "../../backend/types";
import { seedChoices } from "../../contour/seed";
import type { TransportControls } from "./controls";
import { Radio, Sub, Toggle } from "./menuParts";
import { MidiIoMenu } from "./MidiMenus";

const oversamplingMessage = "Oversampling is disabled above 48 kHz output sample rate.";

const spatialisations: [SpatialisationMode, string][] = [
  ["asFile", "As File"],
  ["xPos", "X Position"],
  ["yPos", "Y Position"],
  ["randomPan", "Random Pan"],
];
const exports: [ExportSort, string][] = [
  ["custom", "WAV — Custom"],
  ["similarity", "WAV — Similarity"],
  ["loudness", "WAV — Loudness"],
  ["novelty", "WAV — Novelty"],
  ["loops", "WAV — Loops"],
];

export function OptionsMenu(props: { controls: TransportControls }) {
  const c = props.controls;
  const { transport, map, window: win, sources } = c.signals;
  const oversamplingLocked = () => {
    const rate = transport.outputSampleRateHz();
    return rate !== null && rate > 48000 && transport.oversamplingMode() === "1x";
  };
  return (
    <DropdownMenu placement="top-start" onOpenChange={(open) => open && void c.refreshMidiInputs()}>
      <DropdownMenu.Trigger class="icon-btn ghost transport-btn--options">
        <Settings2 size={16} />
        <span>Options</span>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content class="menu transport-options-menu">
          <Sub label="Spatialisation">
            <Radio value={transport.spatialisation()} options={spatialisations} onChoose={c.setSpatialisation} />
          </Sub>
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Contours">
            <DropdownMenu.Group>
              <DropdownMenu.GroupLabel class="menu__group-label">Seed</DropdownMenu.GroupLabel>
              <Radio
                value={String(map.plasmaSeed())}
                options={seedChoices.map(({ value, label }) => [value, label] as [string, string])}
                onChoose={(v) => void c.selectContourSeed(v)}
              />
            </DropdownMenu.Group>
            <DropdownMenu.Separator class="menu__separator" />
            <DropdownMenu.Item class="menu__item" onSelect={() => void c.regenerateContours()}>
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
              onChoose={(v) => {
                sources.setWaveformAutoSelect(v === "auto");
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
                onChoose={(v) => {
                  map.setContourFollowBoundsMode(v);
                  void c.resetContourFollowPaths();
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
                onChoose={(v) => map.setContourFollowRateMode(v as "adapt" | "constant")}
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
          <MidiIoMenu c={c} />
          <DropdownMenu.Separator class="menu__separator" />
          <Sub label="Export">
            <For each={exports}>
              {([sort, label]) => (
                <DropdownMenu.Item class="menu__item" onSelect={() => void c.exportWav(sort)}>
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
