/*
 * Registers the cloud and effect commands under their own area. The setters are methods of
 * Handlers, while get_cloud_stats is a free function that reads shared state, so the two kinds are
 * bound in different ways.
 */
#include "commands/cloud/args.hpp"
#include "commands/cloud/handlers.hpp"
#include "commands/cloud/stats.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::cloud {

void register_commands(lib::Registry& registry, const globals::Services& services) {
    // A local is enough: each bind stores its own copy, and only `services` has to outlive the
    // registered closures.
    const Handlers h(services);
    registry.begin_area(lib::Area::Cloud);
    // Bound through the services because the function takes them as its second argument; h.bind
    // would pass it the argument record alone.
    registry.add<lib::NoArgs>("get_cloud_stats", services.bind(&get_cloud_stats));
    registry.add<SetCloudCostArgs>("set_cloud_cost", h.bind(&Handlers::set_cloud_cost));
    registry.add<SetCloudDensityArgs>("set_cloud_density", h.bind(&Handlers::set_cloud_density));
    registry.add<SetCloudIrisArgs>("set_cloud_iris", h.bind(&Handlers::set_cloud_iris));
    registry.add<SetCloudModeArgs>("set_cloud_mode", h.bind(&Handlers::set_cloud_mode));
    registry.add<SetDelayDivArgs>("set_delay_div", h.bind(&Handlers::set_delay_div));
    registry.add<SetDelayFeedbackArgs>("set_delay_feedback", h.bind(&Handlers::set_delay_feedback));
    registry.add<SetDelayMixArgs>("set_delay_mix", h.bind(&Handlers::set_delay_mix));
    registry.add<SetDelayToneArgs>("set_delay_tone", h.bind(&Handlers::set_delay_tone));
    registry.add<SetMaxSimultaneousGrainsArgs>("set_max_simultaneous_grains",
                                               h.bind(&Handlers::set_max_simultaneous_grains));
    registry.add<SetReverbMixArgs>("set_reverb_mix", h.bind(&Handlers::set_reverb_mix));
    registry.add<SetReverbSendArgs>("set_reverb_send", h.bind(&Handlers::set_reverb_send));
}

} // namespace commands::cloud
