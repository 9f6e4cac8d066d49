#pragma once
// The life of the JACK server this process uses, for audio and MIDI alike:
// whether one answers, notices when it goes away and when one answers again,
// and one thread on which every JACK client of the process is opened and
// closed. No call here waits on libjack for longer than its budget.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::jack {

class ServerOwner;

// True when a JACK server answers. Bounded: a probe that has not returned
// within `budget` counts as no server, and at most one stuck probe thread is
// ever left behind (a later call while it is stuck answers false at once).
// Without a server's socket it answers false before libjack is asked.
bool server_running(std::chrono::milliseconds budget = std::chrono::seconds(3));

// Server-life notices, delivered on the owner's own thread (never a real-time
// thread, never with a lock held that a listener may need). `running` false:
// the server this process was using went away; true: a server answers again
// (a new generation). Listeners may call server_running() and open clients.
using Listener = std::function<void(bool running, std::uint64_t generation)>;

// Unsubscribes on destruction; once that returns the listener is not running
// and is never called again (unless it is destroyed from its own call).
class Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<void> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();
    void reset();
    explicit operator bool() const { return id_ != 0; }

private:
    std::weak_ptr<void> owner_;
    std::uint64_t id_ = 0;
};

[[nodiscard]] Subscription subscribe(Listener listener);

// While at least one Interest is held and the server is gone, the owner
// probes (bounded) for its return at a modest pace; with none held nothing
// polls. A client that lost its server takes one to wait for it.
class Interest {
public:
    Interest() = default;
    explicit Interest(std::weak_ptr<void> owner) : owner_(std::move(owner)) {}
    Interest(Interest&& other) noexcept = default;
    Interest& operator=(Interest&& other) noexcept;
    Interest(const Interest&) = delete;
    Interest& operator=(const Interest&) = delete;
    ~Interest();
    void reset();
    explicit operator bool() const { return !owner_.expired(); }

private:
    std::weak_ptr<void> owner_;
};

[[nodiscard]] Interest want_server();

// Closes one client of this process when its server is lost: on the client
// thread, before any job that was not yet under way when the loss was
// noticed, so before a client of a next server opens. jackd2's libjack
// frees, at that open, every client of the process still open, and a later
// close of one would read freed memory. Each close runs at most once; the
// holder's own close must then leave the client alone. Dropped on
// destruction (a close under way may still finish).
class LossClose {
public:
    LossClose() = default;
    LossClose(std::weak_ptr<void> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    LossClose(LossClose&& other) noexcept;
    LossClose& operator=(LossClose&& other) noexcept;
    LossClose(const LossClose&) = delete;
    LossClose& operator=(const LossClose&) = delete;
    ~LossClose();
    void reset();

private:
    std::weak_ptr<void> owner_;
    std::uint64_t id_ = 0;
};

[[nodiscard]] LossClose close_on_loss(std::function<void()> close);

// From a client that learned of a loss itself (its shutdown callback, a
// stream error): the owner takes it as a loss notice, once per generation.
void report_lost();

// Counts the servers seen answering: it grows each time one answers after
// a loss (or after none was known).
std::uint64_t generation();

// Runs `job` on the one thread that opens and closes every JACK client of
// this process (libjack breaks when clients of one process are opened and
// closed from several threads at once). True when the job finished within
// `budget`; false when it did not, or when the thread is stuck in an earlier
// job past that job's budget (the job is then dropped unrun). A job whose
// caller gave up may still run, or finish, later: it must own what it uses.
bool run_serialised(std::function<void()> job, std::chrono::milliseconds budget = std::chrono::seconds(3));

// Queues `job` on the same thread without waiting for it: it runs after
// every job queued before it, however long they take (for closes that must
// happen, whoever has gone by then).
void run_serialised_later(std::function<void()> job);

// Whether the socket of the JACK server clients of this process would reach
// (JACK_DEFAULT_SERVER, else "default") exists under /dev/shm, jackd1's and
// jackd2's names both. A socket left by a dead server still counts.
bool server_socket_present();

// Held by the serialised thread around each job, and by code that still
// opens JACK clients on its own threads. Never hold it while waiting for
// something that itself waits on a serialised job.
std::recursive_mutex& client_lock();

// Whether a client of this process is active on a server (activated and
// neither deactivated nor closed since).
bool has_active_clients();

// For a process about to end without closing its clients (std::_Exit):
// deactivates every active one, on the client thread, waiting at most
// `budget`. A client that vanishes while active holds up every other client
// of its server for a while (seconds on a synchronous jackd2). Nothing is
// asked of libjack when no client is active.
void leave_server(std::chrono::milliseconds budget = std::chrono::seconds(1));

// The process-wide owner behind the functions above.
ServerOwner& process_owner();

} // namespace platform::jack
