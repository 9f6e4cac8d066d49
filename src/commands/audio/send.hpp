#pragma once
// The one way a command handler reaches the audio runtime: a clone of the
// shared sender taken under the state lock, the send made after it.
#include "core/audio_command/audio_command.hpp"
#include "core/result.hpp"

#include <utility>

namespace globals {
class Services;
}

namespace commands::audio {

// Fails with the channel's own text ("sending on a closed channel"); the
// command is then dropped.
core::Result<void> send_audio_command(const globals::Services& services, core::AudioCommand command);

// What every area's handler object shares: the services it was registered
// with, the send through them, and `bind` for lib::Registry::add. A copy is
// cheap (it holds a reference) and the services must outlive it.
template <class Derived>
class SendingHandlers {
public:
    explicit SendingHandlers(const globals::Services& services) : services_(services) {}

    // `method` as a handler of its argument record alone.
    template <class M>
    auto bind(M method) const {
        return [self = static_cast<const Derived&>(*this), method](const auto& args) { return (self.*method)(args); };
    }

protected:
    core::Result<void> send_audio_command(core::AudioCommand command) const {
        return commands::audio::send_audio_command(services_, std::move(command));
    }

    const globals::Services& services_;
};

} // namespace commands::audio
