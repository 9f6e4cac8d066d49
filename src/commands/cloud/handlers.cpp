/*
 * Each setter wraps its one argument in the matching core::audio_command type and sends it to the
 * audio runtime. Values are neither checked nor changed on the way, so an out-of-range number goes
 * into the message as it came. The returned result tells whether the send succeeded, not whether
 * the engine has applied the value.
 */
#include "commands/cloud/handlers.hpp"

#include "commands/audio/send.hpp"

namespace commands::cloud {

namespace cmd = core::audio_command;

core::Result<void> Handlers::set_cloud_mode(const SetCloudModeArgs& a) const {
    // This is the one-argument member inherited from SendingHandlers, which adds the stored
    // services. The braces reject narrowing, so a message field that became smaller than its
    // argument field would fail to compile.
    return send_audio_command(cmd::SetCloudMode{a.enabled});
}
core::Result<void> Handlers::set_cloud_density(const SetCloudDensityArgs& a) const {
    return send_audio_command(cmd::SetCloudDensity{a.density});
}
core::Result<void> Handlers::set_cloud_cost(const SetCloudCostArgs& a) const {
    return send_audio_command(cmd::SetCloudCost{a.cost});
}
core::Result<void> Handlers::set_cloud_iris(const SetCloudIrisArgs& a) const {
    return send_audio_command(cmd::SetCloudIris{a.iris});
}
core::Result<void> Handlers::set_max_simultaneous_grains(const SetMaxSimultaneousGrainsArgs& a) const {
    return send_audio_command(cmd::SetMaxSimultaneousGrains{a.max_simultaneous_grains});
}
core::Result<void> Handlers::set_delay_div(const SetDelayDivArgs& a) const {
    return send_audio_command(cmd::SetDelayDiv{a.div});
}
core::Result<void> Handlers::set_delay_tone(const SetDelayToneArgs& a) const {
    return send_audio_command(cmd::SetDelayTone{a.tone});
}
core::Result<void> Handlers::set_delay_feedback(const SetDelayFeedbackArgs& a) const {
    return send_audio_command(cmd::SetDelayFeedback{a.feedback});
}
core::Result<void> Handlers::set_delay_mix(const SetDelayMixArgs& a) const {
    return send_audio_command(cmd::SetDelayMix{a.mix});
}
core::Result<void> Handlers::set_reverb_send(const SetReverbSendArgs& a) const {
    return send_audio_command(cmd::SetReverbSend{a.send});
}
core::Result<void> Handlers::set_reverb_mix(const SetReverbMixArgs& a) const {
    return send_audio_command(cmd::SetReverbMix{a.mix});
}

} // namespace commands::cloud
