#pragma once
// The input worker: one thread per open input, from the inbound channel to
// interface events and, through bindings, engine commands.
#include "midi/learn.hpp"

#include <atomic>

namespace midi {

inline constexpr auto kReceiveWait = std::chrono::milliseconds(25);
inline constexpr auto kXyInterval = std::chrono::milliseconds(16);

struct WorkerContext {
    std::shared_ptr<InboundChannel> rx;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<SharedBindings> bindings;
    std::shared_ptr<SharedLearn> learn;
    ControlSink sink;
    AppPtr app;
    NowFn now = steady_now;
};

void midi_worker_loop(WorkerContext ctx);

} // namespace midi
