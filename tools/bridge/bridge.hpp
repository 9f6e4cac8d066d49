#pragma once
// The loopback HTTP bridge: the embedded interface and the command dispatcher
// over HTTP on 127.0.0.1, for browser tests and tools. Every request needs the
// per-run token (query `token`, header X-Tarvix-Token or the cookie the bridge
// sets). No HTTP or JSON headers here.
//
//   POST /invoke/<name>   body: the JSON argument object (or raw bytes with
//                         Content-Type application/octet-stream); answer body
//                         {"ok": value} or {"error": "text"}
//   GET  /events          server-sent events: "event: NAME" + "data: JSON"
//   GET  /<path>          the embedded interface files
//   For tests: GET|DELETE /test/commands (the commands dispatched, in order),
//   POST /test/dialog {paths, confirm} (the next dialog's answer), GET
//   /test/dialog (what dialogs were asked), POST /test/emit {event, payload},
//   GET /test/host (window, opener and process requests; a restart names the
//   program it would run).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app_context/context.hpp"
#include "globals/app_handle/event_sink.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/updater/updater.hpp"

namespace bridge {

// Limits against runaway or hostile clients on loopback.
//
// Request bodies. The largest legitimate ones carry whole analyses:
// save_session (every slot's analysis, overview and thumbnails),
// load_source_slot, export_csv/export_wav and compute_meta_map (one slot's).
// An analysis costs about 300 bytes of JSON per segment; the interface's
// default slicing (hop 256, slices of at least 32 hops) cuts an hour of
// 48 kHz audio into at most about 21,000 segments, so four one-hour slots
// make about 26 MB. Reading a body costs at most 8 bytes per byte of it (a
// list of zeros; a real analysis about 1.5) besides the body and the values
// read from it, so 32 MiB stays within about 300 MB whatever is sent.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
// Connections. Between requests a connection waits in the gate, which costs
// no worker. A request arrives from a local client in one go: a pause of
// kReadTimeout in the middle of one drops the connection, so does a request
// head that takes longer than kHeadTimeout, and a kept-alive connection that
// sends nothing for kIdleConnection is closed. Beyond kMostWaiting waiting
// connections the oldest that never showed the token is shed.
inline constexpr auto kReadTimeout = std::chrono::seconds(1);
inline constexpr auto kHeadTimeout = std::chrono::seconds(5);
inline constexpr auto kIdleConnection = std::chrono::seconds(5);
inline constexpr std::size_t kMostWaiting = 256;
// The command log (GET /test/commands) keeps the newest entries within both
// bounds; an entry larger than the whole byte budget keeps only its size.
inline constexpr std::size_t kMaxLoggedCommands = 5000;
inline constexpr std::size_t kMaxLogBytes = std::size_t{16} << 20;
// The record of host requests (GET /test/host) likewise keeps the newest.
inline constexpr std::size_t kMaxHostCalls = 500;
inline constexpr std::size_t kMaxHostLogBytes = std::size_t{4} << 20;

class Bridge {
public:
    // `settings_folder` holds the settings store files; `updater` serves the
    // update commands (none: they are not available).
    Bridge(const app_context::AppContext& context, std::string settings_folder,
           platform::updater::Updater* updater = nullptr);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds 127.0.0.1 on a free port; false when nothing could be bound.
    bool bind();
    int port() const;
    const std::string& token() const;
    std::string url() const; // http://127.0.0.1:PORT/?token=TOKEN

    // Serves until stop(); blocks the calling thread.
    void serve();
    void stop();

    // Events for the interface, from any thread: sent to every open
    // /events stream.
    globals::EventSink& events();
    platform::dialogs::ScriptedDialogs& dialogs();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// 256 random bits as hex.
std::string make_token();

} // namespace bridge
