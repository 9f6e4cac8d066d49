#pragma once
// Transport-facing side of the command dispatcher: what the window shell, the
// loopback bridge and the command-line tool call. No JSON library here.
#include <functional>
#include <string>

namespace lib {

struct CommandReply {
    bool ok = false;
    // ok: the answer as JSON text ("null" for no value).
    // !ok: the error text itself (not JSON-quoted); transports send it to the
    // interface as a JSON string.
    std::string body;
};

using Responder = std::function<void(CommandReply)>;

struct InvokeRequest {
    std::string name;
    // JSON text of the argument object. When `raw_bytes` is set the body is an
    // opaque byte payload (never parsed), and every argument read fails.
    std::string args;
    bool raw_bytes = false;
};

// Hands one request to the dispatcher. Returns false, without calling
// `respond`, when the name is not a command; the transport then answers
// unknown_command_error(name). Otherwise `respond` is called exactly once,
// from a dispatcher thread (never the caller's, never the GTK main thread).
bool invoke(InvokeRequest request, Responder respond);

std::string unknown_command_error(const std::string& name);

} // namespace lib
