#pragma once
// Routes each request to its handler. Every request is queued, in arrival
// order, to one command thread; synchronous commands run there one after
// another, while asynchronous commands (the long ones, and those that decode
// or wait for the GPU) move on to the blocking pool so they never hold up the
// commands behind them.
// Each request gets exactly one answer.
#include "lib/blocking_pool.hpp"
#include "lib/channel.hpp"
#include "lib/invoke.hpp"
#include "lib/registry.hpp"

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
    void command_loop(Receiver<Job> jobs);

    std::shared_ptr<const Registry> registry_;
    BlockingPool& pool_;
    Sender<Job> jobs_;
    std::thread thread_;
};

// Reads the arguments and runs one handler on the calling thread; an
// exception escaping the handler becomes an error answer.
CommandReply run_command(const CommandEntry& entry, const InvokeRequest& request);

} // namespace lib
