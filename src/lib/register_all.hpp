#pragma once
// The process's command table, assembled from every area's registration,
// and the dispatcher built from it.
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace globals {
class Services;
}

// Each area's entry point, defined in its register.cpp: declares the area's
// commands and adds the handlers it has, giving them the services they use
// (which must outlive the registry). The MIDI area's handlers reach the MIDI
// service through the registry's application handle instead.
namespace commands::analysis {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::grid {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::audio {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::cloud {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::window {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::session {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::export_ {
void register_commands(lib::Registry& registry, const globals::Services& services);
}
namespace commands::midi {
void register_commands(lib::Registry& registry);
}
namespace meta_map {
void register_commands(lib::Registry& registry);
}

namespace lib {

// Calls the nine area registrations in table order.
void register_all(Registry& registry, const globals::Services& services);

// The registry of every command over globals::app_services(), built once; a
// registration that breaks the registry's rules stops the program. Start-up
// should touch global_dispatcher() once so that happens before the first
// request.
std::shared_ptr<const Registry> global_registry();
// Every command of the process in table order (areas in order, names
// ascending within each).
const std::vector<const CommandInfo*>& command_table();
// Exact match, letter case included; nullptr for any other name.
const CommandInfo* find_command(std::string_view name);
// The dispatcher behind lib::invoke, created on first use, never destroyed.
Dispatcher& global_dispatcher();

} // namespace lib
