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
//   GET /test/host (window, opener and process requests).
#include <memory>
#include <string>

#include "app_context/context.hpp"
#include "globals/event_sink.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace bridge {

class Bridge {
public:
    // `settings_folder` holds the settings store files.
    Bridge(const app_context::AppContext& context, std::string settings_folder);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds 127.0.0.1 on a free port; false when nothing could be bound.
    bool bind();
    int port() const;
    const std::string& token() const;
    std::string url() const;  // http://127.0.0.1:PORT/?token=TOKEN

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
