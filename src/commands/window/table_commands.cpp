/*
 * Changes the envelope table and the settings around it. The flat, Gaussian and file commands go
 * through install, which builds a table, puts its handle in the application state and sends the
 * same handle to the audio runtime. The morph is written straight into the table held by the
 * state, while duration, deviation, attenuation and the two switches are only forwarded as audio
 * commands.
 */
#include "commands/window/table_commands.hpp"

#include "commands/window/audio_send.hpp"
#include "commands/window/gaussian.hpp"
#include "commands/window/window_file.hpp"
#include "core/types/audio_params.hpp"
#include "dsp/window/window_table.hpp"
#include "globals/services.hpp"

#include <algorithm>

namespace commands::window {

namespace {

using dsp::window::Frame;

// Shared by install and set_window_morph, so a morph is held to the same range whether it comes
// with a load or later.
float morph_value(float v) { return core::params::kWindowMorph.clamp_or_min(v); }

void make_current(const globals::Services& services, const globals::WindowTableShare& table) {
    services.with_mut_state([&](globals::VqmAppState& s) { s.window_table = table; });
}

// Builds the table, makes it current and hands it to the runtime; a runtime
// that is gone does not fail the install.
core::Result<WindowTableInfo> install(const globals::Services& services, Frames frames,
                                      std::optional<float> morph = std::nullopt) {
    // Frames that make no table return here, before the state or the runtime is touched, so the
    // current table stays in use.
    auto built = dsp::window::WindowTable::create(std::move(frames));
    if (!built) return std::move(built).take_error();
    globals::WindowTableShare table = std::move(built).value();
    // Stored before the table is shared, so no reader sees it with its built-in morph first.
    if (morph) table->morph.store(morph_value(*morph));
    make_current(services, table);
    (void)send_window_table(services, table);
    return WindowTableInfo{table->frame_length, table->frame_count()};
}

} // namespace

core::Result<WindowTableInfo> set_window_flat(const lib::NoArgs&, const globals::Services& services) {
    return install(services, {Frame(dsp::window::kBuiltInFrameLength, 1.0f)});
}

core::Result<WindowTableInfo> set_window_gaussian(const lib::NoArgs&, const globals::Services& services) {
    return install(services, {build_gaussian_window()});
}

core::Result<WindowTableInfo> load_window_table(const std::string& path, std::optional<float> morph,
                                                const globals::Services& services) {
    auto frames = load_window_frames(path, services);
    if (!frames) return std::move(frames).take_error();
    return install(services, std::move(frames).value(), morph);
}

core::Result<WindowTableInfo> load_window_table(const LoadWindowTableArgs& args, const globals::Services& services) {
    return load_window_table(args.path, args.morph, services);
}

// Unlike install, this reports a closed audio channel as an error, although the default table is
// already current in the state by then.
core::Result<void> reset_window_table(const lib::NoArgs&, const globals::Services& services) {
    globals::WindowTableShare table = dsp::window::build_default_window_table();
    make_current(services, table);
    return send_window_table(services, std::move(table));
}

// Sends no audio command: the store goes through the state's handle to the table whose handle was
// also sent to the runtime. With no table in the state the value is dropped and no error is given.
void set_window_morph(const SetWindowMorphArgs& args, const globals::Services& services) {
    services.with_state([&](const globals::VqmAppState& s) {
        if (s.window_table) s.window_table->morph.store(morph_value(args.morph));
    });
}

core::Result<void> set_window_duration(const SetWindowDurationArgs& args, const globals::Services& services) {
    return send_window_duration(services, args.secs);
}
core::Result<void> set_window_duration_deviation(const SetWindowDurationDeviationArgs& args,
                                                 const globals::Services& services) {
    return send_window_duration_deviation(services, args.deviation);
}
core::Result<void> set_window_use_segment_duration(const SetWindowUseSegmentDurationArgs& args,
                                                   const globals::Services& services) {
    return send_window_use_segment_duration(services, args.enabled);
}
core::Result<void> set_output_attenuation(const SetOutputAttenuationArgs& args, const globals::Services& services) {
    return send_output_attenuation(services, args.db);
}
core::Result<void> set_segment_burn_fades(const SetSegmentBurnFadesArgs& args, const globals::Services& services) {
    return send_segment_burn_fades(services, args.enabled);
}

} // namespace commands::window
