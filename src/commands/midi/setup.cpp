#include "commands/midi/setup.hpp"

#include "commands/midi/handlers.hpp"
#include "commands/midi/server_follow.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "lib/support/log.hpp"
#include "midi/service.hpp"
#include "platform/midi/ports.hpp"

#include <exception>
#include <future>
#include <thread>
#include <vector>

namespace commands::midi {

namespace {

// Threads that open the MIDI ports, joined when the thread that started them
// ends: exit() destroys the exiting thread's thread_local objects before any
// static object or library finaliser, so JACK and ALSA are never torn down
// under a port that is still opening. _Exit (the tool, the window) skips it.
struct PortOpeners {
    std::vector<std::thread> threads;
    void join_all() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
    ~PortOpeners() { join_all(); }
};

} // namespace

::midi::ControlSink audio_control_sink(core::AudioCommandSender audio_tx) {
    namespace ac = core::audio_command;
    using K = ::midi::MidiTarget::Kind;
    return [tx = std::move(audio_tx)](const ::midi::ControlChange& change) {
        const float v = change.value;
        switch (change.target.kind) {
            case K::OutputAttenuationDb: return tx.send(ac::SetOutputAttenuation{v}).ok();
            case K::CloudDensity: return tx.send(ac::SetCloudDensity{v}).ok();
            case K::CloudIris: return tx.send(ac::SetCloudIris{v}).ok();
            case K::StereoWidth: return tx.send(ac::SetStereoWidth{v}).ok();
            case K::LayerRate: return tx.send(ac::SetLayerRate{v, change.target.slot}).ok();
            case K::XyX:
            case K::XyY: return false; // XY controllers go out as MIDI, never to the engine
        }
        return false;
    };
}

void manage_midi_service(const std::shared_ptr<globals::AppHandle>& app, core::AudioCommandSender audio_tx) {
    // Opening the virtual ports can take seconds on a busy or stalled JACK
    // server, and start-up must not wait for it: the service is built on a
    // thread of its own that holds the cell's lock until it is done, so MIDI
    // commands wait for the ports while every other command goes ahead.
    using Cell = globals::Managed<MidiServiceCell>;
    auto cell = std::make_shared<Cell>(nullptr);
    std::promise<void> locked;
    auto held = locked.get_future();
    // An earlier service of this thread (tests install more than one) has
    // long opened its ports; joining it keeps one opener at a time.
    thread_local PortOpeners openers;
    openers.join_all();
    openers.threads.emplace_back([cell, app, tx = std::move(audio_tx), locked = std::move(locked)]() mutable {
        std::lock_guard lock(cell->mutex);
        locked.set_value();
        try {
            cell->value.service = std::make_unique<::midi::MidiService>(audio_control_sink(std::move(tx)), app,
                                                                        platform::midi::make_rtmidi_ports());
        } catch (const std::exception& e) {
            lib::log::get(lib::log::kTargetMidi)->error("[midi] failed to start the MIDI service: {}", e.what());
            cell->value.poisoned = true;
        }
    });
    held.wait();
    std::weak_ptr<Cell> weak = cell;
    if (app->manage(std::move(cell))) app->manage(std::make_shared<globals::Managed<ServerFollow>>(std::move(weak)));
}

} // namespace commands::midi
