#include "commands/midi/setup.hpp"

#include "commands/midi/handlers.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "midi/service.hpp"
#include "platform/midi/ports.hpp"

namespace commands::midi {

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
    auto service = std::make_unique<::midi::MidiService>(audio_control_sink(std::move(audio_tx)), app,
                                                         platform::midi::make_rtmidi_ports());
    app->manage(std::make_shared<globals::Managed<MidiServiceCell>>(std::move(service)));
}

} // namespace commands::midi
