#include "commands/cloud/args.hpp"
#include "commands/cloud/handlers.hpp"
#include "commands/cloud/stats.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::cloud {

void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Cloud);
    registry.add<lib::NoArgs>("get_cloud_stats", &get_cloud_stats);
    registry.add<SetCloudCostArgs>("set_cloud_cost", &set_cloud_cost);
    registry.add<SetCloudDensityArgs>("set_cloud_density", &set_cloud_density);
    registry.add<SetCloudIrisArgs>("set_cloud_iris", &set_cloud_iris);
    registry.add<SetCloudModeArgs>("set_cloud_mode", &set_cloud_mode);
    registry.add<SetDelayDivArgs>("set_delay_div", &set_delay_div);
    registry.add<SetDelayFeedbackArgs>("set_delay_feedback", &set_delay_feedback);
    registry.add<SetDelayMixArgs>("set_delay_mix", &set_delay_mix);
    registry.add<SetDelayToneArgs>("set_delay_tone", &set_delay_tone);
    registry.add<SetMaxSimultaneousGrainsArgs>("set_max_simultaneous_grains", &set_max_simultaneous_grains);
    registry.add<SetReverbMixArgs>("set_reverb_mix", &set_reverb_mix);
    registry.add<SetReverbSendArgs>("set_reverb_send", &set_reverb_send);
}

} // namespace commands::cloud
