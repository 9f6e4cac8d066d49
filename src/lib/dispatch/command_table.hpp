#pragma once
// What the table says about one command: name, owning area, how the
// dispatcher runs it, its argument record and the events it may emit. Each
// area declares its own commands (lib::Registry::declare / add in its
// register.cpp); lib::command_table() is the assembled whole.
#include "lib/dispatch/args.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace lib {

// In table order.
enum class Area : uint8_t { Analysis, Grid, MetaMap, Audio, Cloud, Window, Session, Export, Midi };

enum class Mode : uint8_t {
    Sync,  // one at a time, in arrival order, on the thread of its lane
    Async, // on the blocking pool; the answer may overtake later requests'
};

// Where a synchronous command runs. Commands that read or write whole files
// (sessions, exports) have a thread of their own, so a load of many seconds
// never holds up the short commands behind it: a files command starts after
// every command that arrived before it has run, and files commands run one
// at a time in their own arrival order; later short commands may answer
// first. MIDI commands have a lane of their own in the same way: they wait
// for the MIDI ports, which a stalled JACK server can hold for as long as
// it stalls.
enum class Lane : uint8_t { Commands, Files, Midi };

enum class Injected : uint8_t { None, AppHandle, Midi };

// How a command runs and what it reports while it runs, beyond its answer.
struct CommandOptions {
    CommandOptions() = default;
    CommandOptions(Mode m, std::vector<std::string_view> e = {}) : mode(m), events(std::move(e)) {}
    CommandOptions(Lane l) : lane(l) {}
    Mode mode = Mode::Sync;
    std::vector<std::string_view> events;
    Lane lane = Lane::Commands;
    bool operator==(const CommandOptions&) const = default;
};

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
    std::vector<std::string_view> events;
    Lane lane = Lane::Commands;
};

std::string_view area_name(Area area);
// "sync" or "async".
std::string_view mode_name(Mode mode);
// The name of an injected parameter as the error texts show it.
std::string_view injected_name(Injected injected);

} // namespace lib
