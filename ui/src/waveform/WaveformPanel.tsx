/* The waveform strip wired to the store and to the map's waveform selection. */
import type { FeatureRegistry } from "../app/features";
import type { Ticker } from "../app/ticker";
import type { AppSignals } from "../state/appSignals";
import { colorMap } from "../state/constants";
import { WaveformStrip } from "./WaveformStrip";

export function WaveformPanel(props: { features: FeatureRegistry; appSignals: AppSignals; ticker: Ticker }) {
  const { features } = props;
  const { transport } = props.appSignals;
  const read = <T,>(name: string, fallback: T): T => (features.has(name) ? features.call<T>(name) : fallback);
  const select = features.optional<[number]>("handleWaveformSelect");
  return (
    <WaveformStrip
      overview={read("waveformOverview", [])}
      positions={read("waveformPositions", [])}
      activePlayhead={read("waveformActivePlayhead", null)}
      slotLabel={read("waveformSlotLabel", "")}
      slotBadges={read("waveformSlotBadges", [])}
      slotPhaseLayers={read("waveformSegPhaseLayers", [])}
      oneShotPhaseEvents={read("waveformOneShotPhaseEvents", [])}
      cloudSlotActive={read("waveformCloudSlotActive", [])}
      audioRunning={transport.audioRunning()}
      playMode={transport.playMode()}
      colorMap={colorMap}
      onSelectPosition={(x) => void select(x)}
      ticker={props.ticker}
    />
  );
}
