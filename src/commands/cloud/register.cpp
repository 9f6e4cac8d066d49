#include "commands/cloud/args.hpp"
#include "commands/cloud/stats.hpp"
#include "lib/registry.hpp"

namespace commands::cloud {

// A command gets its handler by turning its declaration into registry.add
// (add_with_app, add_with_state) with the handler.
void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Cloud);
    registry.add<lib::NoArgs>("get_cloud_stats", &get_cloud_stats);
    registry.declare<SetCloudCostArgs>("set_cloud_cost");
    registry.declare<SetCloudDensityArgs>("set_cloud_density");
    registry.declare<SetCloudIrisArgs>("set_cloud_iris");
    registry.declare<SetCloudModeArgs>("set_cloud_mode");
    registry.declare<SetDelayDivArgs>("set_delay_div");
    registry.declare<SetDelayFeedbackArgs>("set_delay_feedback");
    registry.declare<SetDelayMixArgs>("set_delay_mix");
    registry.declare<SetDelayToneArgs>("set_delay_tone");
    registry.declare<SetMaxSimultaneousGrainsArgs>("set_max_simultaneous_grains");
    registry.declare<SetReverbMixArgs>("set_reverb_mix");
    registry.declare<SetReverbSendArgs>("set_reverb_send");
}

} // namespace commands::cloud
