#pragma once
// The command-line tool: runs commands through a dispatcher and the shared
// state without a window, printing one JSON line per event and per answer.
//
//   tarvix-cli invoke NAME ['JSON']   one command; exit 0 on ok, 1 on error
//   tarvix-cli session                lines "NAME JSON" from standard input,
//                                     one after another in one process;
//                                     exit 1 if any answered an error
//   tarvix-cli commands               every command name with "registered"
//                                     or "pending"
//   --audio null|rtaudio               start the audio runtime on a device
//                                     layer (without it audio commands fail
//                                     with "sending on a closed channel")
//   tarvix-cli commands --json        the command contract: the slot count
//                                     and each audio parameter's range and
//                                     default, then per command its name,
//                                     area, mode, arguments (key, type,
//                                     optional, default) and events, in
//                                     table order
//
// Output lines: {"event":NAME,"payload":...}, then per request one
// {"ok":VALUE} or {"error":"TEXT"}. A request's result line comes after its
// handler has answered and every background task it started (progress
// forwarders) has ended, so it is the last line of that request.
#include "globals/app_handle/app_handle.hpp"
#include "lib/audio_start.hpp"
#include "lib/dispatch/command_table.hpp"
#include "lib/dispatch/invoke.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvix_cli {

struct Listing {
    const lib::CommandInfo* info = nullptr;
    bool registered = false;
};

struct Backend {
    std::function<bool(lib::InvokeRequest, lib::Responder)> invoke;
    // Every command of the table, in table order, with whether a handler is
    // registered.
    std::function<std::vector<Listing>()> commands;
    // Waits for the background tasks of the requests made so far.
    std::function<void()> wait_for_tasks;
};

// Builds the application handle and the shared state of a run without a
// window over `audio` (by default no audio runtime: every audio command
// fails with "sending on a closed channel"), stores the handle in
// APP_HANDLE, starts the "recording_event" forwarder and sends events to
// `out`.
std::shared_ptr<globals::AppHandle> install_app(std::ostream& out);
std::shared_ptr<globals::AppHandle> install_app(std::ostream& out, lib::AudioSide audio);

// The real backend: lib::invoke over every registered handler.
Backend real_backend(std::shared_ptr<globals::AppHandle> app);

int run(const std::vector<std::string>& args, const Backend& backend, std::istream& in, std::ostream& out,
        std::ostream& err);

} // namespace tarvix_cli
