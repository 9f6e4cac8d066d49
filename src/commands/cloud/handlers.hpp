#pragma once
// The cloud and effect setters: each sends its value unchanged; the engine
// clamps and stores it.
#include "commands/cloud/args.hpp"
#include "core/audio_command/audio_command.hpp"
#include "core/result.hpp"

namespace globals {
class Services;
}

namespace commands::cloud {

// The setters over the services they were registered with; a copy is cheap
// (it holds a reference) and the services must outlive it.
class Handlers {
public:
    explicit Handlers(const globals::Services& services) : services_(services) {}

    // `method` as a handler of its argument record alone, for
    // lib::Registry::add.
    template <class M>
    auto bind(M method) const {
        return [self = *this, method](const auto& args) { return (self.*method)(args); };
    }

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

private:
    core::Result<void> send_audio_command(core::AudioCommand command) const;

    const globals::Services& services_;
};

} // namespace commands::cloud
