/*
 * Drives ServerOwner against a scripted server, so that stalls, losses and returns happen on cue
 * without a real JACK server. Each test changes the Script; the owner meets the change through
 * FakeBackend, or through the loss notice that FakeBackend stored there, and the test reads the
 * outcome from return values, the Script's counters or the notices collected in Heard. The owner
 * works on threads of its own, so tests wait for a notice before the next step, and where nothing
 * should happen they sleep for a while and check that nothing did.
 */
#include "platform/jack/owner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::jack::Backend;
using platform::jack::ServerOwner;

// A scripted server: up or down, and a gate that can hold libjack calls
// as a stalled server would.
struct Script {
    std::mutex m;
    std::condition_variable cv;
    bool up = true;
    bool stalled = false;
    int in_calls = 0;
    // High-water mark of in_calls over the script's whole life; it goes above 1 as soon as two
    // backend calls, probes or watch opens alike, are inside at once.
    int most_in_calls = 0;
    int probes = 0;
    // Counts attempts, including those refused because the server is down, so it also shows
    // whether the owner is polling.
    int watch_opens = 0;
    // Set by a successful open_watch and cleared by close_watch; empty while no watch is open, in
    // which case server_dies tells nobody.
    std::function<void()> lost;

    // Counts the call before waiting at the gate, so a call stuck in a stall shows in in_calls.
    // The mutex is free during the wait and again on return, so callers lock it once more for
    // their own work.
    void enter() {
        std::unique_lock lk(m);
        ++in_calls;
        most_in_calls = std::max(most_in_calls, in_calls);
        cv.wait(lk, [&] { return !stalled; });
    }
    void leave() {
        std::lock_guard lk(m);
        --in_calls;
    }
    void set_stalled(bool s) {
        std::lock_guard lk(m);
        stalled = s;
        cv.notify_all();
    }
    // The notice is copied under the lock and called after it is released: the mutex is not
    // recursive, so a notice that led back into the script on this thread would deadlock.
    void server_dies() {
        std::function<void()> notice;
        {
            std::lock_guard lk(m);
            up = false;
            notice = lost;
        }
        if (notice) notice();
    }
    // Tells nobody: the owner learns of the return only through a later probe or watch open.
    void server_returns() {
        std::lock_guard lk(m);
        up = true;
    }
    // Takes a pointer to one of the int counters, so that a test can read it under the lock while
    // the owner's threads may be changing it.
    int count(int Script::*field) {
        std::lock_guard lk(m);
        return this->*field;
    }
};

class FakeBackend final : public Backend {
public:
    explicit FakeBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    bool socket_present() override { return true; }
    // The answer is read after the gate opens, so a probe that was held reports the server as it
    // is then, not as it was when the call began.
    bool probe() override {
        s_->enter();
        std::lock_guard lk(s_->m);
        ++s_->probes;
        --s_->in_calls;
        return s_->up;
    }
    bool open_watch(std::function<void()> lost) override {
        s_->enter();
        std::lock_guard lk(s_->m);
        ++s_->watch_opens;
        --s_->in_calls;
        // A refused open leaves the stored notice as it was; only a successful one replaces it.
        if (!s_->up) return false;
        s_->lost = std::move(lost);
        return true;
    }
    // Does not pass the gate, so a stalled script does not hold it up.
    void close_watch() override {
        std::lock_guard lk(s_->m);
        s_->lost = nullptr;
    }

private:
    std::shared_ptr<Script> s_;
};

// Notices as a listener got them.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::uint64_t>> notices;

    // The returned function keeps a pointer to this object, so the subscription has to end first.
    // The tests declare it after their Heard, and reverse destruction sees to that even when an
    // assertion returns early.
    platform::jack::Listener listener() {
        return [this](bool running, std::uint64_t generation) {
            std::lock_guard lk(m);
            notices.emplace_back(running, generation);
            cv.notify_all();
        };
    }
    // Here n is the total received since the start, not the number of new notices: after two have
    // come, the next is awaited with wait_for(3). One that arrived before the call counts too.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return notices.size() >= n; });
    }
    std::vector<std::pair<bool, std::uint64_t>> get() {
        std::lock_guard lk(m);
        return notices;
    }
};

struct OwnerTest : ::testing::Test {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Declared last: destroyed (its thread joined) before the script goes.
    std::unique_ptr<ServerOwner> owner = std::make_unique<ServerOwner>(std::make_unique<FakeBackend>(script), 50ms);
    void TearDown() override {
        // The gate has to open before the owner is destroyed: a thread still held in enter() would
        // never return, and joining it would hang the test.
        script->set_stalled(false);
        owner.reset();
    }
};

TEST_F(OwnerTest, StalledProbeCountsAsNoServerAndLeavesOneThreadBehind) {
    ASSERT_TRUE(owner->server_running(1s));
    script->set_stalled(true);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(owner->server_running(200ms));
    // While that probe is stuck, every later one answers at once rather
    // than starting another thread into the stalled server.
    std::vector<std::thread> callers;
    std::atomic<int> answered_true{0};
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            if (owner->server_running(200ms)) ++answered_true;
        });
    for (auto& t : callers) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(answered_true.load(), 0);
    // Nine probes were asked for during the stall, one and then eight, yet only the first may have
    // entered the backend.
    EXPECT_EQ(script->count(&Script::most_in_calls), 1);
    // Once the server answers again, so do the probes.
    script->set_stalled(false);
    bool back = false;
    // The stuck probe needs a moment to get out after the gate opens, and until then a new one may
    // still be refused, hence the repeated tries.
    for (int i = 0; i < 100 && !back; ++i) {
        back = owner->server_running(1s);
        if (!back) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(back);
}

TEST_F(OwnerTest, SerialisedJobsRunOneAtATimeAndAStuckOneFailsTheNextAtOnce) {
    std::atomic<int> running{0}, most{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            EXPECT_TRUE(owner->run_serialised(
                [&] {
                    most = std::max(most.load(), ++running);
                    // Keeps each job inside long enough that an overlapping one would raise the
                    // count to 2.
                    std::this_thread::sleep_for(5ms);
                    --running;
                },
                5s));
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(most.load(), 1);

    std::mutex gate;
    std::unique_lock held(gate);
    // The job blocks on the mutex this thread holds, so the call gives up after 100 ms while the
    // job itself stays stuck on the owner's side.
    EXPECT_FALSE(owner->run_serialised([&] { std::lock_guard wait(gate); }, 100ms));
    bool ran = false;
    EXPECT_FALSE(owner->run_serialised([&] { ran = true; }, 5s)); // answers without waiting its budget
    held.unlock();
    bool after = false;
    // A job that gets through shows that the stuck one has finished, which also matters because
    // that one refers to the local gate. Only then does checking ran prove that the refused job
    // was dropped rather than run late.
    for (int i = 0; i < 100 && !after; ++i) {
        after = owner->run_serialised([] {}, 1s);
        if (!after) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(after);
    EXPECT_FALSE(ran);
}

TEST_F(OwnerTest, LossAndReturnReachListenersOnceEachWithNewGeneration) {
    Heard heard;
    auto sub = owner->subscribe(heard.listener());
    ASSERT_TRUE(heard.wait_for(1));
    script->server_dies();
    // Both reports concern generation 1, so together they may yield just one notice.
    owner->report_lost(); // a client's own report of the same loss
    ASSERT_TRUE(heard.wait_for(2));
    {
        auto waiting = owner->want_server();
        // Three retry periods of 50 ms with the server still down: the failed attempts must
        // neither reach the listener nor use up a generation number.
        std::this_thread::sleep_for(150ms);
        script->server_returns();
        ASSERT_TRUE(heard.wait_for(3));
    }
    std::this_thread::sleep_for(100ms);
    // A loss carries the number of the server that was lost, and the number grows only when a
    // server is found: up as 1, 1 lost, up as 2.
    EXPECT_EQ(heard.get(), (std::vector<std::pair<bool, std::uint64_t>>{{true, 1}, {false, 1}, {true, 2}}));
    EXPECT_EQ(owner->generation(), 2u);
}

TEST_F(OwnerTest, NothingPollsAGoneServerWithoutAnInterest) {
    Heard heard;
    auto sub = owner->subscribe(heard.listener());
    ASSERT_TRUE(heard.wait_for(1));
    script->server_dies();
    ASSERT_TRUE(heard.wait_for(2));
    // Taken after the loss was heard; with no want_server() held, the number of attempts has to
    // stay at this value.
    const int opens = script->count(&Script::watch_opens);
    std::this_thread::sleep_for(300ms); // six retry periods
    EXPECT_EQ(script->count(&Script::watch_opens), opens);
    // A start that finds the server again brings the owner back to it.
    script->server_returns();
    EXPECT_TRUE(owner->server_running(1s));
    ASSERT_TRUE(heard.wait_for(3));
    EXPECT_EQ(heard.get().back(), std::make_pair(true, std::uint64_t{2}));
}

TEST_F(OwnerTest, ReportFromAClientIsALossOncePerGeneration) {
    Heard heard;
    auto sub = owner->subscribe(heard.listener());
    ASSERT_TRUE(heard.wait_for(1));
    owner->report_lost();
    // The script is still up, but without an interest the owner does not go back to it, so a third
    // notice could only be this second report counted again.
    owner->report_lost();
    ASSERT_TRUE(heard.wait_for(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard.get().size(), 2u);
}

TEST_F(OwnerTest, AListenerMayProbeFromItsCallAndIsNotCalledAfterUnsubscribing) {
    std::atomic<int> calls{0};
    std::atomic<bool> probed{false};
    std::mutex m;
    std::condition_variable cv;
    auto sub = owner->subscribe([&](bool running, std::uint64_t) {
        // Asked from inside the notice, so it comes back true only if delivering a notice does not
        // block what a probe needs. It is stored before calls is raised, so the test reads a
        // settled value once its wait ends.
        if (running) probed = owner->server_running(1s);
        std::lock_guard lk(m);
        ++calls;
        cv.notify_all();
    });
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return calls.load() == 1; }));
    }
    EXPECT_TRUE(probed.load());
    sub.reset();
    script->server_dies();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(OwnerTest, ANoticeOfAnEarlierServerDoesNotEndTheCurrentOne) {
    Heard heard;
    auto sub = owner->subscribe(heard.listener());
    ASSERT_TRUE(heard.wait_for(1));
    std::function<void()> first_notice;
    {
        std::lock_guard lk(script->m);
        // Copied now because the watch opened on the next server replaces it in the script.
        first_notice = script->lost;
    }
    script->server_dies();
    ASSERT_TRUE(heard.wait_for(2));
    auto waiting = owner->want_server();
    script->server_returns();
    ASSERT_TRUE(heard.wait_for(3));
    first_notice(); // the first server's client hears of its end late
    std::this_thread::sleep_for(100ms);
    // Taken for a loss of generation 2, the late notice would have added a fourth entry.
    EXPECT_EQ(heard.get().size(), 3u);
}

} // namespace

// A loss closes every client registered for it, once, on the client thread,
// before the owner opens its client of a next server and before a job
// queued after the loss; a close dropped by its holder never runs. Told by
// a client's own report as by the owner's client.
TEST_F(OwnerTest, ALossClosesEveryRegisteredClientOnceBeforeAnythingElseReachesTheServer) {
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported by a client" : "told to the owner's client");
        // The previous owner's backend holds its own reference to the old script, which therefore
        // lives until that owner is replaced on the next line.
        script = std::make_shared<Script>();
        owner = std::make_unique<ServerOwner>(std::make_unique<FakeBackend>(script), 50ms);
        Heard heard;
        auto sub = owner->subscribe(heard.listener());
        auto interest = owner->want_server();
        ASSERT_TRUE(heard.wait_for(1));
        std::thread::id lane;
        // Learns which thread runs serialised jobs, to compare with the thread that the closes run
        // on.
        ASSERT_TRUE(owner->run_serialised([&] { lane = std::this_thread::get_id(); }, 1s));

        struct Ran {
            std::string name;
            int watch_opens;
            bool on_lane;
        };
        std::mutex m;
        std::vector<Ran> ran;
        auto close = [&](std::string name) {
            return [&, name] {
                // Records how many watch opens had been tried when the close ran: 1 means only the
                // first server's, while even a failed try for the next one would make it 2.
                const int opens = script->count(&Script::watch_opens);
                std::lock_guard lk(m);
                ran.push_back({name, opens, std::this_thread::get_id() == lane});
            };
        };
        auto a = owner->close_on_loss(close("a"));
        auto dropped = owner->close_on_loss(close("dropped"));
        auto b = owner->close_on_loss(close("b"));
        dropped.reset();

        bool job_saw_both = false;
        if (reported) {
            owner->report_lost();
        } else {
            script->server_dies();
        }
        // Queued after the loss, so it has to find both closes already done; the dropped one would
        // make three.
        ASSERT_TRUE(owner->run_serialised(
            [&] {
                std::lock_guard lk(m);
                job_saw_both = ran.size() == 2;
            },
            1s));
        EXPECT_TRUE(job_saw_both);
        ASSERT_TRUE(heard.wait_for(2));
        script->server_returns();
        // After a mere report the script never went down, so the held interest can bring this
        // notice before server_returns() is called. Waiting for it ensures a new watch is open for
        // the second loss to be told through.
        ASSERT_TRUE(heard.wait_for(3));
        script->server_dies();
        ASSERT_TRUE(heard.wait_for(4));
        std::lock_guard lk(m);
        // Still two after the second loss: a close is used up by the first one, although its
        // handle is still held.
        ASSERT_EQ(ran.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(ran[k].name, k ? "b" : "a");
            EXPECT_EQ(ran[k].watch_opens, 1) << "closed after a client of the next server opened";
            EXPECT_TRUE(ran[k].on_lane);
        }
    }
}

// The thread that tells of a loss is one of libjack's, which goes on with
// its own shutdown after the notice (jackd2's logs the failed read, taking
// C library locks on the way): no client is closed meanwhile, as closing a
// client cancels its threads wherever they are.
TEST_F(OwnerTest, ALossClosesNoClientWhileTheThreadThatToldOfItGoesOn) {
    Heard heard;
    auto sub = owner->subscribe(heard.listener());
    auto interest = owner->want_server();
    ASSERT_TRUE(heard.wait_for(1));
    std::atomic<bool> telling{false};
    // Stays -1 if the close never runs; 1 means it ran while the teller was still busy, 0 that it
    // ran afterwards.
    std::atomic<int> closed_while_telling{-1};
    auto close = owner->close_on_loss([&] { closed_while_telling = telling.load() ? 1 : 0; });
    std::thread teller([&] {
        telling = true;
        script->server_dies();
        std::this_thread::sleep_for(20ms); // the rest of libjack's shutdown
        telling = false;
    });
    teller.join();
    // An empty job queued behind the close: once it has run, the close has had its turn and the
    // value can be checked.
    ASSERT_TRUE(owner->run_serialised([] {}, 3s));
    EXPECT_EQ(closed_while_telling.load(), 0);
}
