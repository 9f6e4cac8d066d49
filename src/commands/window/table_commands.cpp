#include "commands/window/table_commands.hpp"

#include "commands/window/audio_send.hpp"
#include "commands/window/gaussian.hpp"
#include "commands/window/window_file.hpp"
#include "core/types/audio_params.hpp"
#include "dsp/window/window_table.hpp"
#include "globals/statics.hpp"

#include <algorithm>

namespace commands::window {

namespace {

using dsp::window::Frame;

float morph_value(float v) { return core::params::kWindowMorph.clamp_or_min(v); }

void make_current(const globals::WindowTableShare& table) {
    globals::statics::with_mut_state([&](globals::VqmAppState& s) { s.window_table = table; });
}

// Builds the table, makes it current and hands it to the runtime; a runtime
// that is gone does not fail the install.
core::Result<WindowTableInfo> install(Frames frames, std::optional<float> morph = std::nullopt) {
    auto built = dsp::window::WindowTable::create(std::move(frames));
    if (!built) return std::move(built).take_error();
    globals::WindowTableShare table = std::move(built).value();
    if (morph) table->morph.store(morph_value(*morph));
    make_current(table);
    (void)send_window_table(table);
    return WindowTableInfo{table->frame_length, table->frame_count()};
}

} // namespace

core::Result<WindowTableInfo> set_window_flat(const lib::NoArgs&) {
    return install({Frame(dsp::window::kBuiltInFrameLength, 1.0f)});
}

core::Result<WindowTableInfo> set_window_gaussian(const lib::NoArgs&) { return install({build_gaussian_window()}); }

core::Result<WindowTableInfo> load_window_table(const std::string& path, std::optional<float> morph) {
    auto frames = load_window_frames(path);
    if (!frames) return std::move(frames).take_error();
    return install(std::move(frames).value(), morph);
}

core::Result<WindowTableInfo> load_window_table(const LoadWindowTableArgs& args) {
    return load_window_table(args.path, args.morph);
}

core::Result<void> reset_window_table(const lib::NoArgs&) {
    globals::WindowTableShare table = dsp::window::build_default_window_table();
    make_current(table);
    return send_window_table(std::move(table));
}

void set_window_morph(const SetWindowMorphArgs& args) {
    globals::statics::with_state([&](const globals::VqmAppState& s) {
        if (s.window_table) s.window_table->morph.store(morph_value(args.morph));
    });
}

core::Result<void> set_window_duration(const SetWindowDurationArgs& args) { return send_window_duration(args.secs); }
core::Result<void> set_window_duration_deviation(const SetWindowDurationDeviationArgs& args) {
    return send_window_duration_deviation(args.deviation);
}
core::Result<void> set_window_use_segment_duration(const SetWindowUseSegmentDurationArgs& args) {
    return send_window_use_segment_duration(args.enabled);
}
core::Result<void> set_output_attenuation(const SetOutputAttenuationArgs& args) {
    return send_output_attenuation(args.db);
}
core::Result<void> set_segment_burn_fades(const SetSegmentBurnFadesArgs& args) {
    return send_segment_burn_fades(args.enabled);
}

} // namespace commands::window
