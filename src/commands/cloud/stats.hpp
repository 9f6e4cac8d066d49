#pragma once
// get_cloud_stats: the current snapshot of the shared statistics block.
#include "lib/dispatch/registry.hpp"

namespace globals {
class Services;
}

namespace commands::cloud {

lib::RawJson get_cloud_stats(const lib::NoArgs&, const globals::Services& services);

} // namespace commands::cloud
