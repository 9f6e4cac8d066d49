#include "lib/register_all.hpp"

namespace commands::audio {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::audio
