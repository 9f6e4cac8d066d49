#pragma once
// get_cloud_stats: the current snapshot of the shared statistics block.
#include "lib/dispatch/registry.hpp"

namespace commands::cloud {

lib::RawJson get_cloud_stats(const lib::NoArgs&);

} // namespace commands::cloud
