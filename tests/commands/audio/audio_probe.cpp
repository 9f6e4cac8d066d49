/*
 * Connects the command handlers to a receiver that a test can read. Building a probe sets up the
 * process's application handle if needed and then swaps a new sender into the shared state, while
 * the dispatcher gets the audio and cloud commands over the process's services. A newer probe
 * takes the place of an older one in that state, so a test should hold one at a time.
 */
#include "globals/app_services.hpp"
#include "tests/commands/audio/audio_probe.hpp"

#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"

#include <mutex>

namespace tests::audio {

namespace {
void ensure_app_handle() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A handle that is already set is kept, and the probe then only swaps the sender in its
        // state.
        if (globals::statics::APP_HANDLE.is_set()) return;
        auto app = std::make_shared<globals::AppHandle>();
        app->manage(lib::make_app_state(globals::AudioSender{}, lib::make_cloud_stats()));
        globals::statics::APP_HANDLE.set(app);
    });
}
} // namespace

AudioProbe::AudioProbe() {
    ensure_app_handle();
    auto [tx, rx] = core::audio_command_channel();
    rx_ = std::move(rx);
    globals::statics::with_mut_state([&](globals::VqmAppState& s) { s.audio_tx = std::move(tx); });
}

std::vector<core::AudioCommand> AudioProbe::take() {
    std::vector<core::AudioCommand> out;
    while (auto c = rx_.try_recv()) out.push_back(std::move(*c));
    return out;
}

void AudioProbe::close() { rx_.reset(); }

std::unique_ptr<lib::Dispatcher> make_dispatcher() {
    auto registry = std::make_shared<lib::Registry>();
    commands::audio::register_commands(*registry, globals::app_services());
    commands::cloud::register_commands(*registry, globals::app_services());
    return std::make_unique<lib::Dispatcher>(registry);
}

} // namespace tests::audio
