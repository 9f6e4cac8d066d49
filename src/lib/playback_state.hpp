#pragma once
// The playback side of the shared application state, made once per process
// at start-up: the statistics block (in its reset state) with the default
// window table inside VqmAppState, and the "cloud_stats" emitter over the
// application handle.
#include "globals/app_handle.hpp"
#include "globals/app_state.hpp"

#include <memory>

namespace dsp::mixer {
class CloudStatsEmitter;
}

namespace lib {

// A new statistics block in its reset state.
std::shared_ptr<dsp::mixer::CloudStats> make_cloud_stats();

// VqmAppState over the sender and the block, with the default window table.
std::shared_ptr<globals::Managed<globals::VqmAppState>>
make_app_state(globals::AudioSender audio_tx, std::shared_ptr<dsp::mixer::CloudStats> cloud_stats);

// Emits "cloud_stats" to every window of `app` every 50 ms while it lives.
std::unique_ptr<dsp::mixer::CloudStatsEmitter> start_cloud_stats_emitter(std::shared_ptr<globals::AppHandle> app,
                                                                        std::shared_ptr<dsp::mixer::CloudStats> stats);

} // namespace lib
