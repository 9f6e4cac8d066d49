#pragma once
// The audio commands the window commands send, each over a fresh clone of
// the state's sender. Error: "sending on a closed channel".
#include "core/result.hpp"
#include "globals/app_state.hpp"

namespace globals {
class Services;
}

namespace commands::window {

core::Result<void> send_window_table(const globals::Services& services, globals::WindowTableShare table);
core::Result<void> send_window_duration(const globals::Services& services, float secs);
core::Result<void> send_window_duration_deviation(const globals::Services& services, float deviation);
core::Result<void> send_window_use_segment_duration(const globals::Services& services, bool enabled);
core::Result<void> send_output_attenuation(const globals::Services& services, float db);
core::Result<void> send_segment_burn_fades(const globals::Services& services, bool enabled);

} // namespace commands::window
