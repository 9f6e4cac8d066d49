#pragma once
// The cloud and effect setters: each sends its value unchanged; the engine
// clamps and stores it.
#include "commands/cloud/args.hpp"
#include "core/result.hpp"

namespace commands::cloud {

core::Result<void> set_cloud_mode(const SetCloudModeArgs& a);
core::Result<void> set_cloud_density(const SetCloudDensityArgs& a);
core::Result<void> set_cloud_cost(const SetCloudCostArgs& a);
core::Result<void> set_cloud_iris(const SetCloudIrisArgs& a);
core::Result<void> set_max_simultaneous_grains(const SetMaxSimultaneousGrainsArgs& a);
core::Result<void> set_delay_div(const SetDelayDivArgs& a);
core::Result<void> set_delay_tone(const SetDelayToneArgs& a);
core::Result<void> set_delay_feedback(const SetDelayFeedbackArgs& a);
core::Result<void> set_delay_mix(const SetDelayMixArgs& a);
core::Result<void> set_reverb_send(const SetReverbSendArgs& a);
core::Result<void> set_reverb_mix(const SetReverbMixArgs& a);

} // namespace commands::cloud
