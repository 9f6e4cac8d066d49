#include "commands/window/args.hpp"
#include "lib/registry.hpp"

namespace commands::window {

// A command gets its handler by turning its declaration into registry.add
// (add_with_app, add_with_state) with the handler.
void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Window);
    registry.declare<GetWindowGeneratedFramesArgs>("get_window_generated_frames");
    registry.declare<GetWindowPlotFramesArgs>("get_window_plot_frames");
    registry.declare<GetWindowThumbnailArgs>("get_window_thumbnail");
    registry.declare<LoadWindowTableArgs>("load_window_table");
    registry.declare<lib::NoArgs>("reset_window_table");
    registry.declare<ResolveWindowPresetPathArgs>("resolve_window_preset_path");
    registry.declare<SetOutputAttenuationArgs>("set_output_attenuation");
    registry.declare<SetSegmentBurnFadesArgs>("set_segment_burn_fades");
    registry.declare<SetWindowDurationArgs>("set_window_duration");
    registry.declare<SetWindowDurationDeviationArgs>("set_window_duration_deviation");
    registry.declare<lib::NoArgs>("set_window_flat");
    registry.declare<lib::NoArgs>("set_window_gaussian");
    registry.declare<SetWindowMorphArgs>("set_window_morph");
    registry.declare<SetWindowUseSegmentDurationArgs>("set_window_use_segment_duration");
}

} // namespace commands::window
