#pragma once
// Audio command tests: the process's shared state with a test receiver in
// place of the audio runtime.
#include "core/audio_command/channel.hpp"

#include <memory>
#include <vector>

namespace lib {
class Dispatcher;
class Registry;
} // namespace lib

namespace tests::audio {

// Sets APP_HANDLE (once per process) and puts the sender of a fresh channel
// into VqmAppState, keeping its receiver.
class AudioProbe {
public:
    AudioProbe();
    // Every command received so far, in arrival order.
    std::vector<core::AudioCommand> take();
    // Drops the receiver: every later send fails.
    void close();
    const core::AudioCommandReceiver& receiver() const { return rx_; }

private:
    core::AudioCommandReceiver rx_;
};

// A dispatcher over the audio and cloud commands.
std::unique_ptr<lib::Dispatcher> make_dispatcher();

} // namespace tests::audio
