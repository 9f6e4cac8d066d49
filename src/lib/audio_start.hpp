#pragma once
// The audio side of start-up, shared by the program, the bridge and the
// command-line tool: the AudioCommand channel, the recorder (its event
// channel, bus and writer, and the runtime's control), the statistics
// block, then the device watcher and the audio runtime thread on one device
// layer. What the setup hook needs later is kept here.
#include "core/audio_command/channel.hpp"
#include "dsp/recorder/bus.hpp"
#include "globals/app_handle/app_handle.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dsp::mixer {
struct CloudStats;
}
namespace platform::audio {
class AudioHost;
}

namespace lib {

struct AudioSide {
    // Start-up's own sender; the setup hook clones it into VqmAppState and
    // the MIDI service.
    core::AudioCommandSender audio_tx;
    // For the "recording_event" forwarder.
    dsp::recorder::EventReceiver recording_events;
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
};

// Starts the audio side in start-up order; both audio threads are detached.
AudioSide start_audio_side(std::shared_ptr<platform::audio::AudioHost> host);

// The same without a runtime: the sender is connected to nothing, so every
// audio command fails with "sending on a closed channel". For tools run
// without audio.
AudioSide start_without_audio();

// "rtaudio" (the system's devices) or "null" (a clock without a device);
// null for any other name.
std::shared_ptr<platform::audio::AudioHost> make_audio_host(std::string_view name);

// The setup hook's share of the audio side: VqmAppState over a sender clone
// and the statistics block, the MIDI service over another clone, APP_HANDLE,
// then the "recording_event" forwarder. The "cloud_stats" emitter is the
// caller's (the command-line tool starts it only on request). The GPU
// drivers start loading on a thread of their own unless `warm_up_gpu` is
// false (the desktop starts that once its page has loaded).
void install_audio_state(const std::shared_ptr<globals::AppHandle>& app, const AudioSide& side,
                         bool warm_up_gpu = true);

} // namespace lib
