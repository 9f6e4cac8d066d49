/*
 * Reacts to the JACK server going and coming by driving the MIDI service from a thread of its own.
 * The subscription callback just queues a notice; the follow thread takes the notices in order and
 * calls lost() or back(), which reach the service under the cell's lock. When ports do not all
 * return, back() sets a time for another try, and the same thread wakes for it.
 */
#include "commands/midi/server_follow.hpp"

#include "globals/app_handle/app_handle.hpp"
#include "lib/support/log.hpp"
#include "midi/service.hpp"
#include "platform/jack/server.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace commands::midi {

namespace {

using Clock = std::chrono::steady_clock;
using Cell = globals::Managed<::midi::MidiServiceCell>;

// A port another program has to bring back is asked for again after these
// pauses, doubling, for about a minute in all.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLongestRetry = std::chrono::seconds(8);
constexpr auto kRetryFor = std::chrono::seconds(60);

} // namespace

struct ServerFollow::State {
    // Weak, so following the server does not keep the service alive; once the cell is gone,
    // with_service answers false.
    std::weak_ptr<Cell> cell;
    // Guards `notices` and `quit`. The members below the thread are used by the follow thread
    // alone and need no lock.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<bool> notices; // running or not, in the order they came
    bool quit = false;
    std::thread thread;

    // The follow thread's own.
    platform::jack::Interest interest;
    std::optional<Clock::time_point> retry_at;
    Clock::time_point retry_until{};
    Clock::duration pause = kFirstRetry;

    // Runs `f` on the service under its lock; false when there is none.
    template <class F>
    bool with_service(F&& f) {
        auto c = cell.lock();
        if (!c) return false;
        std::lock_guard lock(c->mutex);
        // This is the flag the command handlers check and set too, so a failure on either side
        // stops both.
        if (c->value.poisoned || !c->value.service) return false;
        try {
            f(*c->value.service);
        } catch (const std::exception& e) {
            c->value.poisoned = true;
            lib::log::get(lib::log::kTargetMidi)->error("[midi] following the JACK server failed: {}", e.what());
            return false;
        }
        return true;
    }

    void lost() {
        bool waiting = false;
        with_service([&](::midi::MidiService& s) {
            s.server_lost();
            waiting = s.waiting_for_server();
        });
        // A retry planned before the loss is pointless now; the next notice of a running server
        // starts a new round.
        retry_at.reset();
        // While ports wait for a server, the owner looks for one.
        if (waiting && !interest) interest = platform::jack::want_server();
    }

    void back(bool first) {
        // Starts as true so that a missing or failed service counts as finished, which ends the
        // retries.
        bool done = true;
        with_service([&](::midi::MidiService& s) { done = s.server_back(); });
        if (done) {
            interest.reset();
            retry_at.reset();
            return;
        }
        const auto now = Clock::now();
        if (first) {
            pause = kFirstRetry;
            retry_until = now + kRetryFor;
        } else {
            // The pauses run 250 ms, 500 ms, 1 s, 2 s, 4 s and then 8 s each time. Leaving out the
            // time the tries take, the last falls at 55.75 s, as another 8 s would pass the 60 s
            // limit.
            pause = std::min<Clock::duration>(pause * 2, kLongestRetry);
        }
        if (now + pause > retry_until) {
            lib::log::get(lib::log::kTargetMidi)
                ->warn("[midi] a port lost with the JACK server did not return; start it again to use it");
            retry_at.reset();
            return;
        }
        retry_at = now + pause;
    }

    void run() {
        pthread_setname_np(pthread_self(), "tv-midi-follow");
        std::unique_lock lock(mutex);
        for (;;) {
            // Looked at before the notices, so quitting drops those still queued.
            if (quit) return;
            if (!notices.empty()) {
                const bool running = notices.front();
                notices.pop_front();
                // The service call may wait long for the cell's lock. Holding this mutex meanwhile
                // would block the server owner's thread in the callback.
                lock.unlock();
                if (running)
                    back(true);
                else
                    lost();
                lock.lock();
                continue;
            }
            // Reached just when no notice is queued, so a loss that has already been reported
            // cancels a due retry.
            if (retry_at && Clock::now() >= *retry_at) {
                lock.unlock();
                back(false);
                lock.lock();
                continue;
            }
            // No predicate is needed: the loop checks everything again after a wake-up, and the
            // mutex is held from those checks into the wait, so no notice slips between them.
            if (retry_at)
                wake.wait_until(lock, *retry_at);
            else
                wake.wait(lock);
        }
    }
};

ServerFollow::ServerFollow(std::weak_ptr<Cell> cell) : state_(std::make_shared<State>()) {
    state_->cell = std::move(cell);
    // Started after the cell is set, because the thread reads it without the mutex. The thread
    // shares ownership of the state it runs on.
    state_->thread = std::thread([s = state_] { s->run(); });
    subscription_ = platform::jack::subscribe([weak = std::weak_ptr<State>(state_)](bool running, std::uint64_t) {
        // On the owner's thread: handed over, never waited for here.
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->notices.push_back(running);
            s->wake.notify_all();
        }
    });
}

ServerFollow::~ServerFollow() {
    // The subscription goes first so that notices stop coming, then the thread is told to quit and
    // joined. A service call already under way is waited for.
    subscription_.reset();
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
        state_->wake.notify_all();
    }
    if (state_->thread.joinable()) state_->thread.join();
}

} // namespace commands::midi
