#pragma once
// The way events reach the interface. The window shell, the loopback bridge
// and the command-line tool each implement one sink.
#include <string>
#include <string_view>

namespace globals {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is the payload as JSON text. May be called from any thread;
    // the sink hops to whatever thread its transport needs.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

} // namespace globals
