#pragma once
// Where the bridge's connections wait for their next request. One thread
// watches every waiting connection (epoll) and hands a connection on only
// once the head of a request (request line and headers) has arrived whole,
// so a slow or silent client never holds a worker. A connection is closed
// when it sends nothing for `idle`, pauses longer than `pause` inside a head,
// or takes longer than `header` for one; beyond `most` waiting connections
// the oldest that never showed the token is shed (the oldest of all when
// every one did). A connection that ends after an answer is half-closed and
// drained for up to `linger` before it is closed, so a client still sending
// a refused body reads the answer instead of a reset.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bridge {

struct Connection {
    int fd = -1;
    std::string pending;        // bytes read ahead: the next request's head, at least
    bool authenticated = false; // an earlier request on it carried the token
    unsigned requests = 0;      // requests served on it so far
};

struct GateLimits {
    std::size_t most = 256;
    std::chrono::milliseconds idle{5000};
    std::chrono::milliseconds pause{1000};
    std::chrono::milliseconds header{5000};
    std::size_t head_bytes = 64 * 1024;
    std::chrono::milliseconds linger{2000};
};

class ConnectionGate {
public:
    // `ready` takes a connection whose pending bytes begin with a whole
    // request head; it is called on the gate's thread and must not block.
    using Ready = std::function<void(Connection)>;
    ConnectionGate(GateLimits limits, Ready ready);
    // Closes every waiting connection.
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // A new connection (the gate owns the descriptor from here on).
    void admit(int fd);
    // A connection back from a request, to wait for its next one.
    void wait_again(Connection connection);
    // A connection whose last answer is sent: drained, then closed.
    void linger(int fd);
    // Ends the thread and closes every waiting connection; connections that
    // come later are closed at once.
    void stop();

    // Connections waiting now, for tests.
    std::size_t waiting() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        Connection c;
        Clock::time_point since;      // began to wait
        Clock::time_point last_byte;  // or `since`
        std::list<int>::iterator age; // in unknown_, known_ or draining_
        bool draining = false;
    };
    std::list<int>& order_of(const Waiting& w) {
        return w.draining ? draining_ : w.c.authenticated ? known_ : unknown_;
    }

    void run();
    void take_inbox();
    void enter(Connection c, bool drain, Clock::time_point now);
    void read_from(int fd, Clock::time_point now);
    void check_head(int fd);
    void expire(Clock::time_point now);
    void shed_for_one_more();
    void close_waiting(int fd);

    const GateLimits limits_;
    const Ready ready_;
    int epoll_ = -1;
    int wake_ = -1; // eventfd

    mutable std::mutex inbox_mutex_;
    std::vector<Connection> inbox_;
    std::vector<int> to_drain_;
    bool stopping_ = false;
    std::size_t waiting_count_ = 0; // mirrored for waiting()

    // Owned by the gate's thread.
    std::unordered_map<int, Waiting> waiting_;
    std::list<int> unknown_; // never showed the token, oldest first
    std::list<int> known_;
    std::list<int> draining_;
    std::thread thread_;
};

} // namespace bridge
