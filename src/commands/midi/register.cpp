#include "lib/register_all.hpp"

namespace commands::midi {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::midi
