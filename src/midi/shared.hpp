#pragma once
// State the service shares with the input worker, the event helpers both use
// and the sink through which bound controllers reach the engine.
#include "midi/inbound.hpp"
#include "midi/records.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace globals {
class AppHandle;
}

namespace midi {

// The monotonic clock, injectable for tests.
using NowFn = std::function<Instant()>;
inline Instant steady_now() { return std::chrono::steady_clock::now(); }

// A bound controller's new value for one of the five engine targets.
struct ControlChange {
    MidiTarget target;
    float value = 0.0f;
};
// Sends the matching engine command; false when the engine is gone (ignored).
using ControlSink = std::function<bool(const ControlChange&)>;

struct MidiLearnRequest {
    Instant deadline{};
    bool second_stage = false;
    uint8_t first_cc = 0;
    MidiTarget target;
    bool pair_xy = false;
    // Tells a request apart from one armed later for the same target.
    uint64_t serial = 0;
};

struct SharedBindings {
    std::shared_mutex mutex;
    std::vector<MidiCcBinding> list;
};

struct SharedLearn {
    std::mutex mutex;
    std::optional<MidiLearnRequest> request;
    uint64_t next_serial = 1;
};

using AppPtr = std::shared_ptr<globals::AppHandle>;

// Milliseconds since the Unix epoch by the system clock, 0 before it.
uint64_t wall_ms();
// Sends one event; a failed delivery is ignored.
void emit_json(const AppPtr& app, std::string_view event, std::string payload);
template <class T>
void emit(const AppPtr& app, std::string_view event, const T& payload) {
    emit_json(app, event, core::json::to_json(payload));
}
void emit_activity(const AppPtr& app, std::string_view direction, std::string_view source);

} // namespace midi
