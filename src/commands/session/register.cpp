#include "lib/register_all.hpp"

namespace commands::session {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::session
