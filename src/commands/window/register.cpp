#include "commands/window/args.hpp"
#include "commands/window/pictures.hpp"
#include "commands/window/preset_path.hpp"
#include "commands/window/table_commands.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::window {

void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Window);
    // Reading and decoding window files (and waiting for the main thread's
    // icon) runs on the pool, so the short commands queued behind never wait
    // for it. A table load installs when it is done: of two loads in flight,
    // the one that finishes last stays current.
    const lib::CommandOptions heavy{lib::Mode::Async, {}};
    registry.add<GetWindowGeneratedFramesArgs>("get_window_generated_frames", &get_window_generated_frames);
    registry.add<GetWindowPlotFramesArgs>("get_window_plot_frames", services.bind(&get_window_plot_frames), heavy);
    registry.add_with_app<GetWindowThumbnailArgs>(
        "get_window_thumbnail",
        [&services](const GetWindowThumbnailArgs& a, globals::AppHandle& app) {
            return get_window_thumbnail(a, app, services);
        },
        heavy);
    registry.add<LoadWindowTableArgs>(
        "load_window_table", [&services](const LoadWindowTableArgs& a) { return load_window_table(a, services); },
        heavy);
    registry.add<lib::NoArgs>("reset_window_table", services.bind(&reset_window_table));
    registry.add_with_app<ResolveWindowPresetPathArgs>("resolve_window_preset_path", &resolve_window_preset_path);
    registry.add<SetOutputAttenuationArgs>("set_output_attenuation", services.bind(&set_output_attenuation));
    registry.add<SetSegmentBurnFadesArgs>("set_segment_burn_fades", services.bind(&set_segment_burn_fades));
    registry.add<SetWindowDurationArgs>("set_window_duration", services.bind(&set_window_duration));
    registry.add<SetWindowDurationDeviationArgs>("set_window_duration_deviation",
                                                 services.bind(&set_window_duration_deviation));
    registry.add<lib::NoArgs>("set_window_flat", services.bind(&set_window_flat));
    registry.add<lib::NoArgs>("set_window_gaussian", services.bind(&set_window_gaussian));
    registry.add<SetWindowMorphArgs>("set_window_morph", services.bind(&set_window_morph));
    registry.add<SetWindowUseSegmentDurationArgs>("set_window_use_segment_duration",
                                                  services.bind(&set_window_use_segment_duration));
}

} // namespace commands::window
