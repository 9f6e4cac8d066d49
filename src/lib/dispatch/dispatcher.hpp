#pragma once
// Routes each request to its handler. Every request is queued, in arrival
// order, to one command thread; synchronous commands run there one after
// another, except those of the files lane (sessions, exports) and of the MIDI
// lane, which move on in order to a thread of their lane, while asynchronous
// commands (the long ones, and those that decode or wait for the GPU) move on
// to the blocking pool: none of them holds up the short commands behind it.
// Each request gets exactly one answer, also when reading it or running it
// runs out of memory.
#include "lib/dispatch/blocking_pool.hpp"
#include "lib/dispatch/invoke.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/support/channel.hpp"

#include <memory>
#include <thread>

namespace lib {

class Dispatcher {
public:
    explicit Dispatcher(std::shared_ptr<const Registry> registry, BlockingPool& pool = blocking_pool());
    // Answers every queued request, then stops the command thread. Requests
    // already handed to the pool finish there.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // As lib::invoke: false (and no answer) for a name that is not a
    // registered command.
    bool invoke(InvokeRequest request, Responder respond);

    const Registry& registry() const { return *registry_; }

private:
    struct Job {
        const CommandEntry* entry;
        InvokeRequest request;
        Responder respond;
    };
    // A lane of its own thread: its jobs run one at a time in arrival order.
    struct SideLane {
        Sender<Job> jobs;
        std::thread thread;
    };
    void command_loop(Receiver<Job> jobs);
    SideLane* side_lane(Lane lane);

    std::shared_ptr<const Registry> registry_;
    BlockingPool& pool_;
    Sender<Job> jobs_;
    std::thread thread_;
    SideLane files_;
    SideLane midi_;
};

// Reads the arguments and runs one handler on the calling thread; an
// exception escaping the reading or the handler becomes an error answer
// (running out of memory: "command NAME failed: not enough memory ...").
CommandReply run_command(const CommandEntry& entry, const InvokeRequest& request);

} // namespace lib
