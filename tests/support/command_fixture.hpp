#pragma once
// Command tests: send requests through a dispatcher and wait for the answer,
// and record the events an application handle emits.
#include "globals/app_handle/event_sink.hpp"
#include "lib/dispatch/invoke.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lib {
class Dispatcher;
}

namespace tests::support {

// Sends one request and waits (at most a minute, else a test failure and an
// error reply) for its answer.
lib::CommandReply call(lib::Dispatcher& dispatcher, const std::string& name, const std::string& args);

// Keeps every event, from any thread, in arrival order.
class EventRecorder final : public globals::EventSink {
public:
    void emit(std::string_view event, std::string payload) override;
    // "name payload" lines so far, which are then forgotten.
    std::vector<std::string> take();
    // The payloads of one event so far, kept.
    std::vector<std::string> payloads(std::string_view event);
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

} // namespace tests::support
