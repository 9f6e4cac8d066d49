#pragma once
// The cloud and effect setters: each sends its value unchanged; the engine
// clamps and stores it.
#include "commands/cloud/args.hpp"
#include "commands/audio/send.hpp"
#include "core/audio_command/audio_command.hpp"
#include "core/result.hpp"

namespace globals {
class Services;
}

namespace commands::cloud {

// The setters over the services they were registered with.
class Handlers : public commands::audio::SendingHandlers<Handlers> {
public:
    using SendingHandlers::SendingHandlers;

    core::Result<void> set_cloud_mode(const SetCloudModeArgs& a) const;
    core::Result<void> set_cloud_density(const SetCloudDensityArgs& a) const;
    core::Result<void> set_cloud_cost(const SetCloudCostArgs& a) const;
    core::Result<void> set_cloud_iris(const SetCloudIrisArgs& a) const;
    core::Result<void> set_max_simultaneous_grains(const SetMaxSimultaneousGrainsArgs& a) const;
    core::Result<void> set_delay_div(const SetDelayDivArgs& a) const;
    core::Result<void> set_delay_tone(const SetDelayToneArgs& a) const;
    core::Result<void> set_delay_feedback(const SetDelayFeedbackArgs& a) const;
    core::Result<void> set_delay_mix(const SetDelayMixArgs& a) const;
    core::Result<void> set_reverb_send(const SetReverbSendArgs& a) const;
    core::Result<void> set_reverb_mix(const SetReverbMixArgs& a) const;
};

} // namespace commands::cloud
