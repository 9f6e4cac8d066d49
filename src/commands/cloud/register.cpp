#include "lib/register_all.hpp"

namespace commands::cloud {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::cloud
