#include "lib/register_all.hpp"

namespace commands::grid {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::grid
