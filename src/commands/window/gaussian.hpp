#pragma once
// The built-in Gaussian grain window: one frame, peak 1.0 in its two middle
// values, about 0.0211 at both ends.
#include "dsp/window/window_table.hpp"

namespace commands::window {

dsp::window::Frame build_gaussian_window();

} // namespace commands::window
