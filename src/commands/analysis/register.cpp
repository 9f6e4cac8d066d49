#include "lib/register_all.hpp"

namespace commands::analysis {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::analysis
