/*
 * Turns the enumerators of the command table into text. The views refer to string literals, so
 * callers may keep them for the life of the process.
 */
#include "lib/dispatch/command_table.hpp"

namespace lib {

std::string_view area_name(Area area) {
    switch (area) {
        case Area::Analysis: return "commands::analysis";
        case Area::Grid: return "commands::grid";
        case Area::MetaMap: return "meta_map";
        case Area::Audio: return "commands::audio";
        case Area::Cloud: return "commands::cloud";
        case Area::Window: return "commands::window";
        case Area::Session: return "commands::session";
        case Area::Export: return "commands::export";
        case Area::Midi: return "commands::midi";
    }
    return "";
}

std::string_view mode_name(Mode mode) { return mode == Mode::Sync ? "sync" : "async"; }

// `Registry::add_with_state` stores this text in its handler to name the missing state; a value
// outside the enumerators gives an empty text.
std::string_view injected_name(Injected injected) {
    switch (injected) {
        case Injected::None: return "";
        case Injected::AppHandle: return "appHandle";
        case Injected::Midi: return "midi";
    }
    return "";
}

} // namespace lib
