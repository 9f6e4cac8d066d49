#include "lib/register_all.hpp"

namespace meta_map {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace meta_map
