#include "lib/register_all.hpp"
#include "meta_map/meta_map.hpp"

namespace meta_map {

void register_commands(lib::Registry& registry) {
    registry.add<ComputeMetaMapArgs>("compute_meta_map", &compute_meta_map);
}

} // namespace meta_map
