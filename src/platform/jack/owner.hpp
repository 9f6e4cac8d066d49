#pragma once
// The owner of the server's life behind server.hpp, over a backend that
// stands for libjack, so tests can script a server that stalls or goes.
#include "platform/jack/server.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::jack {

// What the owner asks of libjack. Every call but socket_present() runs on
// the owner's serialised thread and may block for as long as libjack does.
class Backend {
public:
    virtual ~Backend() = default;
    // Cheap and never blocking: whether a server's socket is there.
    virtual bool socket_present() = 0;
    // Opens and closes a client: true when the server took it.
    virtual bool probe() = 0;
    // Opens the owner's own client; `lost` is called, from
    // any thread, when the server shuts it down. False: no server took it.
    virtual bool open_watch(std::function<void()> lost) = 0;
    virtual void close_watch() = 0;
};

class ServerOwner {
public:
    // `retry`: the pace of probes for a lost server while an Interest is held.
    explicit ServerOwner(std::unique_ptr<Backend> backend,
                         std::chrono::milliseconds retry = std::chrono::milliseconds(500));
    ~ServerOwner();
    ServerOwner(const ServerOwner&) = delete;
    ServerOwner& operator=(const ServerOwner&) = delete;

    bool server_running(std::chrono::milliseconds budget);
    [[nodiscard]] Subscription subscribe(Listener listener);
    [[nodiscard]] Interest want_server();
    void report_lost();
    [[nodiscard]] LossClose close_on_loss(std::function<void()> close);
    std::uint64_t generation() const;
    bool run_serialised(std::function<void()> job, std::chrono::milliseconds budget);
    void run_serialised_later(std::function<void()> job);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace platform::jack
