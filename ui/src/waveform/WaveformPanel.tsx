/* The waveform strip wired to the store and to the map's waveform selection. */
import type { FeatureRegistry } from "../app/features";
import type { Ticker } from "../app/ticker";
import type { AppSignals } from "../state/appSignals";
import { colorMap } from "../state/constants";
import { WaveformStrip } from "./WaveformStrip";

export function WaveformPanel(props: { features: FeatureRegistry; appSignals: AppSignals; ticker: Ticker }) {
  const { features } = props;
  const { transport } = props.appSignals;
  const select = features.optional("handleWaveformSelect");
  return (
    <WaveformStrip
      overview={features.has("waveformOverview") ? features.call("waveformOverview") : []}
      positions={features.has("waveformPositions") ? features.call("waveformPositions") : []}
      activePlayhead={features.has("waveformActivePlayhead") ? features.call("waveformActivePlayhead") : null}
      slotLabel={features.has("waveformSlotLabel") ? features.call("waveformSlotLabel") : ""}
      slotBadges={features.has("waveformSlotBadges") ? features.call("waveformSlotBadges") : []}
      slotPhaseLayers={features.has("waveformSegPhaseLayers") ? features.call("waveformSegPhaseLayers") : []}
      oneShotPhaseEvents={features.has("waveformOneShotPhaseEvents") ? features.call("waveformOneShotPhaseEvents") : []}
      cloudSlotActive={features.has("waveformCloudSlotActive") ? features.call("waveformCloudSlotActive") : []}
      audioRunning={transport.audioRunning()}
      playMode={transport.playMode()}
      colorMap={colorMap}
      onSelectPosition={(x) => void select(x)}
      ticker={props.ticker}
    />
  );
}
