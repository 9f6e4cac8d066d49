#pragma once
// Choosing the grain envelope table and the values that shape how grains
// use it. The table commands make the new table current in the shared
// state and hand the same object to the audio runtime; the scalar commands
// pass their value on unchanged (the runtime clamps).
#include "commands/window/args.hpp"
#include "commands/window/records.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>

namespace globals {
class Services;
}

namespace commands::window {

core::Result<WindowTableInfo> set_window_flat(const lib::NoArgs&, const globals::Services& services);
core::Result<WindowTableInfo> set_window_gaussian(const lib::NoArgs&, const globals::Services& services);
core::Result<WindowTableInfo> load_window_table(const LoadWindowTableArgs& args, const globals::Services& services);
// The session loader's entry: no morph, the answer is the caller's to drop.
core::Result<WindowTableInfo> load_window_table(const std::string& path, std::optional<float> morph,
                                                const globals::Services& services);
core::Result<void> reset_window_table(const lib::NoArgs&, const globals::Services& services);
void set_window_morph(const SetWindowMorphArgs& args, const globals::Services& services);

core::Result<void> set_window_duration(const SetWindowDurationArgs& args, const globals::Services& services);
core::Result<void> set_window_duration_deviation(const SetWindowDurationDeviationArgs& args,
                                                 const globals::Services& services);
core::Result<void> set_window_use_segment_duration(const SetWindowUseSegmentDurationArgs& args,
                                                   const globals::Services& services);
core::Result<void> set_output_attenuation(const SetOutputAttenuationArgs& args, const globals::Services& services);
core::Result<void> set_segment_burn_fades(const SetSegmentBurnFadesArgs& args, const globals::Services& services);

} // namespace commands::window
