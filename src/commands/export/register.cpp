#include "lib/register_all.hpp"

namespace commands::export_ {

void register_commands(lib::Registry& registry) {
    (void)registry;
}

} // namespace commands::export_
