/*
 * Builds the process-wide command objects on first use, each in a function-local static that the
 * language initialises once even when threads race. A first invoke creates the dispatcher, which
 * asks for the registry, which runs register_all; later calls reuse all three results.
 */
#include "lib/register_all.hpp"

#include "globals/app_services.hpp"
#include "globals/statics.hpp"

#include <stdexcept>

namespace lib {

void register_all(Registry& registry, const globals::Services& services) {
    // An exception from one area skips the areas after it.
    commands::analysis::register_commands(registry, services);
    commands::grid::register_commands(registry, services);
    meta_map::register_commands(registry);
    commands::audio::register_commands(registry, services);
    commands::cloud::register_commands(registry, services);
    commands::window::register_commands(registry, services);
    commands::session::register_commands(registry, services);
    commands::export_::register_commands(registry, services);
    commands::midi::register_commands(registry);
}

std::shared_ptr<const Registry> global_registry() {
    static const std::shared_ptr<const Registry> registry = [] {
        // The lambda looks up APP_HANDLE when it is called and captures nothing, so the registry
        // can be built before start-up has made the handle.
        auto r = std::make_shared<Registry>([] { return globals::statics::APP_HANDLE.try_get(); });
        // Only logic_error is fatal here. Any other exception leaves the static uninitialised, and
        // the next call builds again.
        try {
            register_all(*r, globals::app_services());
        } catch (const std::logic_error& e) {
            // A command declared twice or added against its declaration: stop
            // at once rather than serve a half-built table.
            globals::statics::fatal(e.what());
        }
        return r;
    }();
    return registry;
}

const std::vector<const CommandInfo*>& command_table() {
    static const std::vector<const CommandInfo*> table = global_registry()->commands();
    return table;
}

const CommandInfo* find_command(std::string_view name) { return global_registry()->command(name); }

Dispatcher& global_dispatcher() {
    // Never deleted, so process exit does not run the destructor, which would join the command
    // thread and wait for queued commands.
    static auto* dispatcher = new Dispatcher(global_registry());
    return *dispatcher;
}

bool invoke(InvokeRequest request, Responder respond) {
    return global_dispatcher().invoke(std::move(request), std::move(respond));
}

} // namespace lib
