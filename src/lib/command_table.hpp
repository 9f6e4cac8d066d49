#pragma once
// The fixed table of the 87 commands: name, owning area, how the dispatcher
// runs it, its argument record and any parameter the dispatcher injects.
#include "lib/args.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace lib {

enum class Area : uint8_t { Analysis, Grid, MetaMap, Audio, Cloud, Window, Session, Export, Midi };

enum class Mode : uint8_t {
    Sync,      // on the command thread, in arrival order
    SyncPool,  // synchronous to the caller, but heavy: on the blocking pool
    Async,     // an asynchronous task on the blocking pool
};

enum class Injected : uint8_t { None, AppHandle, Midi };

struct CommandInfo {
    std::string_view name;
    Area area;
    Mode mode;
    Injected injected;
    const std::type_info* args_type;
    std::vector<ArgInfo> (*describe)();
    // Reads the arguments as the handler would get them; the argument error,
    // or an empty text when they read.
    std::string (*check)(std::string_view command, const ArgsInput& input);
};

// Every command, grouped by area in the order analysis, grid, meta map,
// audio, cloud, window, session, export, MIDI; names ascending within each.
const std::vector<CommandInfo>& command_table();
// Exact match, letter case included; nullptr for any other name.
const CommandInfo* find_command(std::string_view name);

std::string_view area_name(Area area);
// The name of an injected parameter as the error texts show it.
std::string_view injected_name(Injected injected);

} // namespace lib
