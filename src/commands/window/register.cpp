#include "lib/register_all.hpp"

namespace commands::window {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::window
