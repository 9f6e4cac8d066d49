/*
 * Turns the dispatcher's callback answers into a blocking call, and collects emitted events in a
 * list that a test reads later. A promise carries the one answer and a mutex guards the events, so
 * both may come from other threads.
 */
#include "tests/support/command_fixture.hpp"

#include "lib/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace tests::support {

lib::CommandReply call(lib::Dispatcher& dispatcher, const std::string& name, const std::string& args) {
    // Shared, so a late answer after a timeout still has somewhere to go.
    auto answer = std::make_shared<std::promise<lib::CommandReply>>();
    auto reply = answer->get_future();
    // The callback may fire once at most, since a second set_value on the same promise throws. It
    // owns a share of the promise, not a reference into this frame.
    if (!dispatcher.invoke({name, args, false}, [answer](lib::CommandReply r) { answer->set_value(std::move(r)); })) {
        ADD_FAILURE() << "no command " << name;
        return {false, "no command " + name};
    }
    if (reply.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer within a minute";
        return {false, "no answer"};
    }
    return reply.get();
}

void EventRecorder::emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
}

// Copying and clearing share one lock, so an event emitted meanwhile lands in this result or the
// next, never in both.
std::vector<std::string> EventRecorder::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(events_.size());
    for (const auto& [name, payload] : events_) lines.push_back(name + " " + payload);
    events_.clear();
    return lines;
}

std::vector<std::string> EventRecorder::payloads(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_)
        if (name == event) out.push_back(payload);
    return out;
}

void EventRecorder::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

} // namespace tests::support
