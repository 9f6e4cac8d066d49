#include "audio_engine/engine/engine_state.hpp"

namespace audio_engine {

std::unique_ptr<stream::RecordingTap> link_recorder(const dsp::recorder::RecorderBus&, SegmentEngine::State&) {
    return nullptr;
}

} // namespace audio_engine
