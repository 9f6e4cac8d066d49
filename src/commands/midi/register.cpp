#include "commands/midi/handlers.hpp"
#include "lib/register_all.hpp"

namespace commands::midi {

void register_commands(lib::Registry& registry) {
    register_handlers(registry);
}

} // namespace commands::midi
