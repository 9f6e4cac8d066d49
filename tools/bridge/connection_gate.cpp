/*
 * Parks connections between requests on a single epoll thread until a complete request head has
 * arrived, then passes the socket and the bytes already read to the ready callback. Other threads
 * never touch the waiting map or its age lists: they put sockets into an inbox under the mutex and
 * wake the thread through an eventfd. A connection handed out leaves the gate entirely and comes
 * back through wait_again for another request, or through linger to be closed gently. Time limits
 * and the cap on waiting connections are enforced on the same thread.
 */
#include "bridge/connection_gate.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace bridge {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr auto kScanEvery = std::chrono::milliseconds(50);

// shutdown acts on the connection itself, so the peer sees the end even if another descriptor
// still refers to the socket.
void close_fd(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

ConnectionGate::ConnectionGate(GateLimits limits, Ready ready) : limits_(limits), ready_(std::move(ready)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    // Started last, because run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

ConnectionGate::~ConnectionGate() {
    stop();
    ::close(wake_);
    ::close(epoll_);
}

// Later calls return at once, so the destructor may follow an explicit stop. It must not be called
// from the ready callback: that runs on the gate thread, which would then join itself.
void ConnectionGate::stop() {
    {
        std::lock_guard lock(inbox_mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void ConnectionGate::admit(int fd) {
    // read_from reads until EAGAIN, so a blocking socket would stall the thread for every other
    // connection.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection c;
    c.fd = fd;
    wait_again(std::move(c));
}

// Takes ownership of the socket in either case: it is queued, or closed here once stopping has
// begun.
void ConnectionGate::wait_again(Connection connection) {
    {
        std::lock_guard lock(inbox_mutex_);
        if (!stopping_) {
            inbox_.push_back(std::move(connection));
            // Marks the socket as handed over; moving an int leaves the old value behind, and the
            // check below would close it.
            connection.fd = -1;
        }
    }
    if (connection.fd >= 0) {
        close_fd(connection.fd);
        return;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

// For a connection whose answer has been sent. Closing with unread input can make TCP send a reset
// that destroys the answer in flight, so the gate ends only the sending side and discards input
// until the peer closes or the linger limit passes.
void ConnectionGate::linger(int fd) {
    {
        std::lock_guard lock(inbox_mutex_);
        if (!stopping_) {
            to_drain_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        close_fd(fd);
        return;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

// The count from the end of the gate thread's last round; sockets still in the inbox are not
// included.
std::size_t ConnectionGate::waiting() const {
    std::lock_guard lock(inbox_mutex_);
    return waiting_count_;
}

void ConnectionGate::run() {
    pthread_setname_np(pthread_self(), "tv-bridge-gate");
    std::vector<epoll_event> events(256);
    auto next_scan = Clock::now() + kScanEvery;
    for (;;) {
        const int n =
            ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), static_cast<int>(kScanEvery.count()));
        const auto now = Clock::now();
        bool woken = false;
        for (int k = 0; k < n; ++k) {
            const int fd = events[k].data.fd;
            if (fd == wake_) {
                uint64_t count;
                while (::read(wake_, &count, sizeof count) > 0) {
                }
                woken = true;
                continue;
            }
            if (waiting_.count(fd)) read_from(fd, now);
        }
        // The inbox is taken after the whole batch, so a new socket that reuses a descriptor
        // number cannot be mistaken for one in events already fetched.
        if (woken) {
            {
                std::lock_guard lock(inbox_mutex_);
                if (stopping_) break;
            }
            take_inbox();
        }
        if (now >= next_scan) {
            expire(now);
            next_scan = now + kScanEvery;
        }
        std::lock_guard lock(inbox_mutex_);
        waiting_count_ = waiting_.size();
    }
    for (auto& [fd, w] : waiting_) close_fd(fd);
    waiting_.clear();
    // stopping_ is set under this mutex, so nothing can be queued after this final sweep.
    std::lock_guard lock(inbox_mutex_);
    for (Connection& c : inbox_) close_fd(c.fd);
    inbox_.clear();
    for (int fd : to_drain_) close_fd(fd);
    to_drain_.clear();
    waiting_count_ = 0;
}

void ConnectionGate::take_inbox() {
    std::vector<Connection> arrived;
    std::vector<int> drain;
    {
        std::lock_guard lock(inbox_mutex_);
        // Swapping keeps the lock short and releases it before enter(), which may run the ready
        // callback; a callback that calls wait_again would otherwise deadlock.
        arrived.swap(inbox_);
        drain.swap(to_drain_);
    }
    const auto now = Clock::now();
    for (int fd : drain) {
        ::shutdown(fd, SHUT_WR);
        Connection c;
        c.fd = fd;
        enter(std::move(c), true, now);
    }
    for (Connection& c : arrived) enter(std::move(c), false, now);
}

void ConnectionGate::enter(Connection c, bool drain, Clock::time_point now) {
    // With a limit of 256, the 257th arrival first closes one, so the count stays at 256.
    if (waiting_.size() >= limits_.most) shed_for_one_more();
    const int fd = c.fd;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        spdlog::warn("bridge: cannot watch a connection: {}", std::strerror(errno));
        close_fd(fd);
        return;
    }
    Waiting& w = waiting_[fd];
    w.c = std::move(c);
    w.draining = drain;
    w.since = w.last_byte = now;
    std::list<int>& order = order_of(w);
    order.push_back(fd);
    // The stored iterator lets the entry leave its list without a search.
    w.age = std::prev(order.end());
    // A request may already be read ahead whole.
    if (!drain) check_head(fd);
}

void ConnectionGate::read_from(int fd, Clock::time_point now) {
    Waiting& w = waiting_.at(fd);
    const std::size_t before = w.c.pending.size();
    char buf[16384];
    if (w.draining) {
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            close_waiting(fd); // the peer is done
            return;
        }
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            w.c.pending.append(buf, static_cast<std::size_t>(n));
            // Bounds the buffer to the head limit plus at most one 16384-byte read.
            if (w.c.pending.size() > limits_.head_bytes) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close_waiting(fd); // closed by the peer, or broken
        return;
    }
    if (w.c.pending.size() > before) {
        // Time spent idle before the first byte does not count against the head limit.
        if (before == 0) w.since = now; // the head's first byte
        w.last_byte = now;
    }
    check_head(fd);
}

// May hand over or close the connection, so callers must not use their reference to the entry
// afterwards. Bytes after the blank line stay in pending and travel with it.
void ConnectionGate::check_head(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Waiting& w = it->second;
    if (w.c.pending.find(kHeadEnd) == std::string::npos) {
        if (w.c.pending.size() > limits_.head_bytes) {
            static constexpr std::string_view refusal =
                "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
            (void)!::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close_waiting(fd);
        }
        return;
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    order_of(w).erase(w.age);
    Connection c = std::move(w.c);
    waiting_.erase(it);
    // Runs on the gate thread with no lock held and the entry already gone; a slow callback delays
    // all waiting connections.
    ready_(std::move(c));
}

// With a pause limit of 1 s and a head limit of 5 s, a client sending a byte every 0.9 s never
// trips the first but is closed by the second. Late sockets are collected first because closing
// erases from the map being walked.
void ConnectionGate::expire(Clock::time_point now) {
    std::vector<int> late;
    for (const auto& [fd, w] : waiting_) {
        const bool silent = w.c.pending.empty();
        if (w.draining ? now - w.since > limits_.linger
            : silent   ? now - w.since > limits_.idle
                       : (now - w.last_byte > limits_.pause || now - w.since > limits_.header))
            late.push_back(fd);
    }
    for (int fd : late) close_waiting(fd);
}

void ConnectionGate::shed_for_one_more() {
    // Connections that are only being drained go first.
    std::list<int>& from = !draining_.empty() ? draining_ : !unknown_.empty() ? unknown_ : known_;
    if (from.empty()) return;
    // enter() appends at the back, so the front is the oldest.
    close_waiting(from.front());
}

void ConnectionGate::close_waiting(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    order_of(it->second).erase(it->second.age);
    waiting_.erase(it);
    close_fd(fd);
}

} // namespace bridge
