#pragma once
// The audio commands the window commands send, each over a fresh clone of
// the state's sender. Error: "sending on a closed channel".
#include "core/result.hpp"
#include "globals/app_state.hpp"

namespace commands::window {

core::Result<void> send_window_table(globals::WindowTableShare table);
core::Result<void> send_window_duration(float secs);
core::Result<void> send_window_duration_deviation(float deviation);
core::Result<void> send_window_use_segment_duration(bool enabled);
core::Result<void> send_output_attenuation(float db);
core::Result<void> send_segment_burn_fades(bool enabled);

} // namespace commands::window
