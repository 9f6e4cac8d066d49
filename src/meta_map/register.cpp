#include "lib/dispatch/registry.hpp"
#include "meta_map/meta_map.hpp"

namespace meta_map {

void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::MetaMap);
    // The PCA runs on the pool, not on the command thread.
    registry.add<ComputeMetaMapArgs>("compute_meta_map", &compute_meta_map, {lib::Mode::Async});
}

} // namespace meta_map
