/* The waveform strip wired to the store and to the map's waveform selection. */
import type { Optional } from "../app/features";
import type { Ticker } from "../app/ticker";
import type { AppSignals } from "../state/appSignals";
import { colorMap } from "../state/constants";
import { WaveformStrip } from "./WaveformStrip";

type WaveformFeatureName =
  | "waveformOverview"
  | "waveformPositions"
  | "waveformActivePlayhead"
  | "waveformSlotLabel"
  | "waveformSlotBadges"
  | "waveformSegPhaseLayers"
  | "waveformOneShotPhaseEvents"
  | "waveformCloudSlotActive"
  | "handleWaveformSelect";

/** The waveform properties and the map's selection; the strip draws empty while they are not built. */
export type WaveformPanelDeps = { [K in WaveformFeatureName]: Optional<K> };

export function WaveformPanel(props: { deps: WaveformPanelDeps; appSignals: AppSignals; ticker: Ticker }) {
  const { deps } = props;
  const { transport } = props.appSignals;
  return (
    <WaveformStrip
      overview={deps.waveformOverview() ?? []}
      positions={deps.waveformPositions() ?? []}
      activePlayhead={deps.waveformActivePlayhead() ?? null}
      slotLabel={deps.waveformSlotLabel() ?? ""}
      slotBadges={deps.waveformSlotBadges() ?? []}
      slotPhaseLayers={deps.waveformSegPhaseLayers() ?? []}
      oneShotPhaseEvents={deps.waveformOneShotPhaseEvents() ?? []}
      cloudSlotActive={deps.waveformCloudSlotActive() ?? []}
      audioRunning={transport.audioRunning()}
      playMode={transport.playMode()}
      colorMap={colorMap}
      onSelectPosition={(x) => void deps.handleWaveformSelect(x)}
      ticker={props.ticker}
    />
  );
}
