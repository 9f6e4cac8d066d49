/*
 * Stores the bus's recorder control in the engine's state and returns the claimed tap, or null
 * without one.
 */
#include "audio_engine/engine/engine_state.hpp"
#include "dsp/recorder/bus.hpp"

namespace audio_engine {

std::unique_ptr<stream::RecordingTap> link_recorder(const dsp::recorder::RecorderBus& bus, SegmentEngine::State& s) {
    s.recorder = std::make_shared<dsp::recorder::RecorderControl>(bus.control());
    return bus.claim_tap();
}

} // namespace audio_engine
