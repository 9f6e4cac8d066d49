/*
 * Tracks whether a JACK server is there, tells listeners when it comes and goes, and runs libjack
 * work one job at a time. Two threads share Core's mutex m: the owner's thread decides the state
 * and calls the listeners, while a detached one runs the jobs, the opening and closing of the
 * watch among them. A loss schedules the registered closes ahead of queued jobs and has the
 * owner's thread announce it. Each server found gets a new generation number, by which late
 * notices about an earlier one are told apart. Jobs, listeners and closes run with m released.
 */
#include "platform/jack/owner.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::jack {

namespace {

using Clock = std::chrono::steady_clock;

// How long the owner gives its own client's open and close.
constexpr std::chrono::milliseconds kWatchBudget{3000};

// How long a loss's closes wait for the thread that told of it. That thread
// is libjack's own, and goes on with its shutdown after the notice (jackd2's
// logs the failed read, taking C library locks); the other clients' threads
// see the loss at the same moment. Closing a client cancels its threads
// asynchronously wherever they are: a lock one holds then stays taken for
// good, and the process hangs at its next use.
constexpr std::chrono::milliseconds kLossSettle{250};

// Shared by the caller that waits and the thread that runs the job, so either may let go first.
// Setting abandoned makes the job thread drop a job it has not begun; one already running cannot
// be stopped.
struct Ticket {
    std::function<void()> job;
    Clock::time_point deadline;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

} // namespace

struct ServerOwner::Core : std::enable_shared_from_this<ServerOwner::Core> {
    // Unknown holds until the first look, which takes a listener, an interest or a probe that
    // answered. From then on the state is Running or Gone and does not return to Unknown.
    enum class State { Unknown, Running, Gone };

    Core(std::unique_ptr<Backend> b, std::chrono::milliseconds r) : backend(std::move(b)), retry(r) {}

    std::unique_ptr<Backend> backend;
    const std::chrono::milliseconds retry;

    std::mutex m;
    std::condition_variable wake;   // the owner's thread
    std::condition_variable work;   // the serialised thread
    std::condition_variable settle; // a job finished, a delivery ended

    // The serialised thread.
    std::deque<std::shared_ptr<Ticket>> queue;
    std::shared_ptr<Ticket> current;
    bool lane_started = false;
    // Closes of the current server's clients, run on the serialised thread
    // before its next job once a loss is noticed.
    std::map<std::uint64_t, std::function<void()>> closes;
    std::uint64_t next_close = 1;
    bool closes_due = false;

    // The owner's thread.
    std::thread owner;
    std::thread::id owner_id;
    bool quit = false;
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
    std::uint64_t next_id = 1;
    std::uint64_t delivering = 0;
    int interests = 0;
    State state = State::Unknown;
    std::uint64_t gen = 0;
    bool loss_pending = false;
    std::uint64_t loss_gen = 0;
    bool answered = false; // a probe found a server the owner does not watch
    Clock::time_point next_probe{};

    // ---- the serialised thread ----

    void start_lane(std::unique_lock<std::mutex>&) {
        if (lane_started) return;
        lane_started = true;
        // Detached and owning the core: a thread stuck in libjack cannot be
        // joined, and what it runs must outlive whoever gave up on it.
        std::thread([self = shared_from_this()] { self->lane_loop(); }).detach();
    }

    void lane_loop() {
        std::unique_lock lk(m);
        for (;;) {
            work.wait(lk, [&] { return quit || !queue.empty() || closes_due; });
            if (closes_due) {
                run_closes(lk);
                continue;
            }
            if (queue.empty()) return;
            std::shared_ptr<Ticket> t = std::move(queue.front());
            queue.pop_front();
            if (t->abandoned) {
                std::function<void()> dropped = std::move(t->job);
                lk.unlock();
                dropped = nullptr;
                lk.lock();
                continue;
            }
            t->started = true;
            // A job nobody waits for counts as stuck after as long as the owner's own.
            if (t->deadline == Clock::time_point::max()) t->deadline = Clock::now() + kWatchBudget;
            current = t;
            lk.unlock();
            {
                std::lock_guard clients(client_lock());
                t->job();
            }
            // The job and its captures are destroyed before done is set, so they are gone by the
            // time run() returns true.
            t->job = nullptr;
            lk.lock();
            current.reset();
            t->done = true;
            settle.notify_all();
        }
    }

    // Every client of the lost server is closed, the owner's own included,
    // before anything else reaches libjack from this process.
    void run_closes(std::unique_lock<std::mutex>& lk) {
        closes_due = false;
        // Counted like a job: a close stuck in a stalled server fails the
        // jobs that would wait behind it.
        auto t = std::make_shared<Ticket>();
        t->started = true;
        t->deadline = Clock::now() + kLossSettle + kWatchBudget;
        current = t;
        lk.unlock();
        std::this_thread::sleep_for(kLossSettle);
        lk.lock();
        // No client opens meanwhile: they open on this thread.
        std::map<std::uint64_t, std::function<void()>> due;
        due.swap(closes);
        closes_due = false;
        lk.unlock();
        {
            std::lock_guard clients(client_lock());
            // Closes run in the order they were registered, as the map is sorted by rising id, and
            // the owner's own watch goes last.
            for (auto& [id, close] : due) close();
            backend->close_watch();
        }
        due.clear();
        lk.lock();
        current.reset();
        t->done = true;
        settle.notify_all();
    }

    // With `m` held: a loss of the current server was noticed.
    void closes_now_due(std::unique_lock<std::mutex>& lk) {
        closes_due = true;
        start_lane(lk);
        work.notify_one();
    }

    // The budget covers the wait in the queue as well as the job. False does not mean that the job
    // did not run: it may still be going, so it must own whatever it touches, as the shared flags
    // in probe() and open_watch() do. Called from within a job, this would wait behind that job
    // until the budget is spent, then fail.
    bool run(std::function<void()> job, std::chrono::milliseconds budget) {
        std::unique_lock lk(m);
        const auto now = Clock::now();
        if (current && now > current->deadline) return false; // stuck in an earlier job
        start_lane(lk);
        auto t = std::make_shared<Ticket>();
        t->job = std::move(job);
        t->deadline = now + budget;
        queue.push_back(t);
        work.notify_one();
        if (settle.wait_until(lk, t->deadline, [&] { return t->done; })) return true;
        t->abandoned = true;
        return false;
    }

    void run_later(std::function<void()> job) {
        std::unique_lock lk(m);
        start_lane(lk);
        auto t = std::make_shared<Ticket>();
        t->job = std::move(job);
        t->deadline = Clock::time_point::max();
        queue.push_back(std::move(t));
        work.notify_one();
    }

    // ---- probes ----

    bool probe(std::chrono::milliseconds budget) {
        if (!backend->socket_present()) return false;
        auto answer = std::make_shared<bool>(false);
        Backend* b = backend.get();
        const bool finished = run([answer, b] { *answer = b->probe(); }, budget);
        std::unique_lock lk(m);
        const bool up = finished && *answer;
        // A server that the owner holds for Unknown or Gone has answered; this makes owner_loop
        // look straight away, without waiting for next_probe or needing an interest.
        if (up && state != State::Running) {
            answered = true;
            wake.notify_all();
        }
        return up;
    }

    void notice_loss(std::uint64_t of_generation) {
        std::unique_lock lk(m);
        if (state == State::Running && of_generation == gen) closes_now_due(lk);
        // The loss is recorded even when the generation does not match yet. If a server goes just
        // after its watch opened with token 5, the notice can arrive while gen is still 4;
        // owner_loop then sets gen to 5, announces the server, and finds the pending loss on its
        // next round.
        loss_pending = true;
        loss_gen = of_generation;
        wake.notify_all();
    }

    bool open_watch(std::uint64_t token) {
        if (!backend->socket_present()) return false;
        auto opened = std::make_shared<bool>(false);
        Backend* b = backend.get();
        // Weak, because the backend belongs to the core: a strong reference kept in its callback
        // could keep the core alive for good.
        std::weak_ptr<Core> weak = weak_from_this();
        const bool finished = run(
            [opened, b, weak, token] {
                *opened = b->open_watch([weak, token] {
                    if (auto core = weak.lock()) core->notice_loss(token);
                });
            },
            kWatchBudget);
        std::lock_guard lk(m);
        return finished && *opened;
    }

    void close_watch() {
        Backend* b = backend.get();
        (void)run([b] { b->close_watch(); }, kWatchBudget);
    }

    // ---- the owner's thread ----

    void start_owner(std::unique_lock<std::mutex>&) {
        if (owner.joinable()) return;
        owner = std::thread([this] { owner_loop(); });
        owner_id = owner.get_id();
    }

    void deliver(std::unique_lock<std::mutex>& lk, bool running, std::uint64_t generation) {
        // A copy, since listeners may subscribe or drop subscriptions while m is released. One
        // dropped before its turn is skipped by the count test; one added meanwhile hears only of
        // later changes.
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>> copy(listeners.begin(), listeners.end());
        for (auto& [id, listener] : copy) {
            if (!listeners.count(id)) continue;
            delivering = id;
            lk.unlock();
            (*listener)(running, generation);
            lk.lock();
            delivering = 0;
            settle.notify_all();
        }
        lk.unlock();
        copy.clear();
        lk.lock();
    }

    void owner_loop() {
        std::unique_lock lk(m);
        while (!quit) {
            const auto now = Clock::now();
            const bool wanted = !listeners.empty() || interests > 0;
            if (loss_pending) {
                loss_pending = false;
                // A loss of another generation, or one already handled, is dropped: once a loss of
                // generation 5 has been announced, a second notice of it finds the state Gone.
                if (state == State::Running && loss_gen == gen) {
                    state = State::Gone;
                    next_probe = now + retry;
                    deliver(lk, false, gen);
                    lk.unlock();
                    // Called with m released, as run() takes it. run_closes closes the watch too;
                    // this call is needed for a loss noticed before the state was Running, when no
                    // closes were scheduled.
                    close_watch();
                    lk.lock();
                }
                continue;
            }
            // Subscriptions alone bring the first look only. Once Gone, the tries repeated after
            // each retry interval need an Interest; without one, only a probe that answers leads
            // to another look.
            const bool look = state != State::Running && (answered || (state == State::Unknown && wanted) ||
                                                          (state == State::Gone && interests > 0 && now >= next_probe));
            if (!look) {
                if (state == State::Gone && interests > 0)
                    wake.wait_until(lk, next_probe);
                else
                    wake.wait(lk);
                continue;
            }
            answered = false;
            // gen rises only on success: from gen 3, each failed attempt uses token 4 again, and
            // the first that works makes 4 the generation.
            const std::uint64_t token = gen + 1;
            lk.unlock();
            const bool up = open_watch(token);
            lk.lock();
            if (up) {
                gen = token;
                state = State::Running;
                deliver(lk, true, gen);
            } else {
                state = State::Gone;
                next_probe = Clock::now() + retry;
            }
        }
    }
};

ServerOwner::ServerOwner(std::unique_ptr<Backend> backend, std::chrono::milliseconds retry)
    : core_(std::make_shared<Core>(std::move(backend), retry)) {}

// The owner's thread is moved out and joined with m released, since it needs m to see quit; the
// wait can last as long as the listener or watch call it is in. The job thread is left to finish
// on its own.
ServerOwner::~ServerOwner() {
    std::thread owner;
    {
        std::lock_guard lk(core_->m);
        core_->quit = true;
        core_->wake.notify_all();
        core_->work.notify_all();
        owner = std::move(core_->owner);
    }
    if (owner.joinable()) owner.join();
}

bool ServerOwner::server_running(std::chrono::milliseconds budget) { return core_->probe(budget); }

// A listener added while the state is already Running is not told of that server, only of the next
// change; generation() gives the current number.
Subscription ServerOwner::subscribe(Listener listener) {
    std::unique_lock lk(core_->m);
    const std::uint64_t id = core_->next_id++;
    core_->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    core_->start_owner(lk);
    core_->wake.notify_all();
    return Subscription(core_, id);
}

Interest ServerOwner::want_server() {
    std::unique_lock lk(core_->m);
    ++core_->interests;
    core_->start_owner(lk);
    core_->wake.notify_all();
    return Interest(core_);
}

void ServerOwner::report_lost() {
    std::unique_lock lk(core_->m);
    if (core_->state != Core::State::Running) return;
    core_->closes_now_due(lk);
    core_->loss_pending = true;
    core_->loss_gen = core_->gen;
    core_->wake.notify_all();
}

LossClose ServerOwner::close_on_loss(std::function<void()> close) {
    std::lock_guard lk(core_->m);
    const std::uint64_t id = core_->next_close++;
    core_->closes.emplace(id, std::move(close));
    return LossClose(core_, id);
}

std::uint64_t ServerOwner::generation() const {
    std::lock_guard lk(core_->m);
    return core_->gen;
}

bool ServerOwner::run_serialised(std::function<void()> job, std::chrono::milliseconds budget) {
    return core_->run(std::move(job), budget);
}

void ServerOwner::run_serialised_later(std::function<void()> job) { core_->run_later(std::move(job)); }

// ---- handles ----

Subscription::Subscription(Subscription&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

// Outside the owner's thread, this returns only once a call of the listener in progress has ended,
// so the caller must not hold a lock the listener takes. A listener that resets its own
// subscription skips the wait, which would be for itself.
void Subscription::reset() {
    const std::uint64_t id = std::exchange(id_, 0);
    auto core = std::static_pointer_cast<ServerOwner::Core>(owner_.lock());
    owner_.reset();
    if (!id || !core) return;
    std::shared_ptr<Listener> gone;
    std::unique_lock lk(core->m);
    if (auto it = core->listeners.find(id); it != core->listeners.end()) {
        gone = std::move(it->second);
        core->listeners.erase(it);
    }
    if (std::this_thread::get_id() != core->owner_id) core->settle.wait(lk, [&] { return core->delivering != id; });
    lk.unlock();
}

LossClose::LossClose(LossClose&& other) noexcept : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

LossClose& LossClose::operator=(LossClose&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

LossClose::~LossClose() { reset(); }

// Withdraws a close that run_closes has not yet taken. One already swapped out still runs, and
// this does not wait for it.
void LossClose::reset() {
    const std::uint64_t id = std::exchange(id_, 0);
    auto core = std::static_pointer_cast<ServerOwner::Core>(owner_.lock());
    owner_.reset();
    if (!id || !core) return;
    std::function<void()> gone;
    {
        std::lock_guard lk(core->m);
        if (auto it = core->closes.find(id); it != core->closes.end()) {
            gone = std::move(it->second);
            core->closes.erase(it);
        }
    }
}

Interest& Interest::operator=(Interest&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
    }
    return *this;
}

Interest::~Interest() { reset(); }

void Interest::reset() {
    auto core = std::static_pointer_cast<ServerOwner::Core>(owner_.lock());
    owner_.reset();
    if (!core) return;
    std::lock_guard lk(core->m);
    // The owner is not woken: at next_probe at the latest it sees the new count, and stops trying
    // if that is 0.
    --core->interests;
}

} // namespace platform::jack
