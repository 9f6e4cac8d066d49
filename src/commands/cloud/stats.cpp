#include "commands/cloud/stats.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "globals/services.hpp"

namespace commands::cloud {

lib::RawJson get_cloud_stats(const lib::NoArgs&, const globals::Services& services) {
    auto stats = services.with_state([](const globals::VqmAppState& s) { return s.cloud_stats; });
    // A state made without a block answers the reset values it would hold.
    if (!stats) return {dsp::mixer::to_json(dsp::mixer::CloudStats().snapshot())};
    return {dsp::mixer::to_json(stats->snapshot())};
}

} // namespace commands::cloud
