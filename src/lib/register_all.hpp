#pragma once
// Registration of every area's command handlers, and the process's
// dispatcher built from them.
#include "lib/dispatcher.hpp"
#include "lib/registry.hpp"

namespace commands::analysis { void register_commands(lib::Registry& registry); }
namespace commands::grid { void register_commands(lib::Registry& registry); }
namespace commands::audio { void register_commands(lib::Registry& registry); }
namespace commands::cloud { void register_commands(lib::Registry& registry); }
namespace commands::window { void register_commands(lib::Registry& registry); }
namespace commands::session { void register_commands(lib::Registry& registry); }
namespace commands::export_ { void register_commands(lib::Registry& registry); }
namespace commands::midi { void register_commands(lib::Registry& registry); }
namespace meta_map { void register_commands(lib::Registry& registry); }

namespace lib {

// Calls the nine area registrations in table order.
void register_all(Registry& registry);

// The registry of every handler that exists, built once; a registration that
// breaks the table's contract stops the program. Start-up should touch
// global_dispatcher() once so that happens before the first request.
std::shared_ptr<const Registry> global_registry();
// The dispatcher behind lib::invoke, created on first use, never destroyed.
Dispatcher& global_dispatcher();

} // namespace lib
