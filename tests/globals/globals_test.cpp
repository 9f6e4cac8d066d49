/*
 * Covers the application state, the handle that owns managed state, events, tasks and resources,
 * and the process-wide APP_HANDLE through which the statics accessors reach both. The state tests
 * build a VqmAppState directly and the handle tests a local AppHandle, so neither kind touches the
 * process. The Statics tests do set APP_HANDLE, which a process can do once; the death tests
 * therefore do their setting in child processes.
 */
#include "analysis-types/analysis_types.hpp"
#include "core/audio_io/audio_store.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using globals::VqmAppState;
using globals::statics::APP_HANDLE;

// The statistics block and the window table are defined by their own
// modules; the state only moves shares of them, so these tests give it
// shares of stand-in objects (never dereferenced). Audio records are
// measured against the store's budget: those are real, empty ones.
template <class T>
std::shared_ptr<T> stand_in() {
    // The aliasing constructor shares ownership of the int while showing its address as a T. The
    // last share frees the int, so no destructor of T runs and T may stay an incomplete type here.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

// One segment from 0 to `end`, so a test can tell which record it got back by the segment's end
// alone.
analysis_types::AnalysisResult result_with(uint64_t end) {
    analysis_types::AnalysisResult r;
    r.segments = {{0, end}};
    r.rms = {0.5f};
    return r;
}

VqmAppState fresh_state() {
    return VqmAppState(globals::AudioSender{}, stand_in<dsp::mixer::CloudStats>(),
                       stand_in<dsp::window::WindowTable>());
}

TEST(AppState, LookupsShareOneRecordAndKeysAreExactBytes) {
    auto s = fresh_state();
    auto audio = std::make_shared<const core::audio_io::AudioData>();
    s.insert_audio("/music/a.wav", audio);
    auto first = s.find_audio("/music/a.wav");
    auto second = s.find_audio("/music/a.wav");
    EXPECT_EQ(first.get(), audio.get());
    EXPECT_EQ(second.get(), first.get());
    // Other case, a `./` step, no leading slash, a trailing space: the state compares keys byte
    // for byte and tidies no path, so a caller must hand in one agreed spelling.
    for (const char* other : {"/music/A.wav", "/music/./a.wav", "music/a.wav", "/music/a.wav "})
        EXPECT_EQ(s.find_audio(other), nullptr) << other;
    EXPECT_EQ(s.find_rough("/music/a.wav"), nullptr); // caches are separate
}

TEST(AppState, InsertUnderAnExistingKeyReplacesAndOldHoldersKeepTheirRecord) {
    auto s = fresh_state();
    auto original = result_with(10);
    s.insert_analysis("k", original, {});
    original.segments[0].end = 99; // the cache holds its own copy
    auto held = s.find_analysis("k", {});
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->segments[0].end, 10u);

    s.insert_analysis("k", result_with(20), {});
    EXPECT_EQ(s.analysis_cache.size(), 1u);
    EXPECT_EQ(s.find_analysis("k", {})->segments[0].end, 20u);
    // Replacing swaps the entry's record and leaves the old one unchanged, so a reader that took
    // its share before the second insert goes on seeing 10 while new lookups see 20.
    EXPECT_EQ(held->segments[0].end, 10u);
    EXPECT_NE(held.get(), s.find_analysis("k", {}).get());

    auto r1 = std::make_shared<const core::audio_io::RoughAudio>();
    auto r2 = std::make_shared<const core::audio_io::RoughAudio>();
    s.insert_rough("p", r1);
    s.insert_rough("p", r2);
    // Two inserts under one key leave one entry, and the later record is the one found.
    EXPECT_EQ(s.audio_store->rough_count(), 1u);
    EXPECT_EQ(s.find_rough("p").get(), r2.get());
}

TEST(AppState, ClearingEmptiesTheCachesOnly) {
    auto s = fresh_state();
    auto stats = s.cloud_stats;
    auto table = s.window_table;
    s.insert_analysis("k", result_with(1), {});
    s.insert_audio("a", std::make_shared<const core::audio_io::AudioData>());
    s.insert_rough("a", std::make_shared<const core::audio_io::RoughAudio>());
    auto held = s.find_analysis("k", {});
    s.clear_caches();
    EXPECT_EQ(s.find_analysis("k", {}), nullptr);
    EXPECT_EQ(s.find_audio("a"), nullptr);
    EXPECT_EQ(s.find_rough("a"), nullptr);
    EXPECT_EQ(s.cloud_stats, stats);
    EXPECT_EQ(s.window_table, table);
    EXPECT_EQ(held->segments[0].end, 1u); // a holder outlives the clear
}

TEST(AppHandle, ManagedStateIsRegisteredOncePerType) {
    globals::AppHandle app;
    EXPECT_EQ(app.state<int>(), nullptr);
    auto first = std::make_shared<int>(1);
    EXPECT_TRUE(app.manage(first));
    // The second int is refused and the first stays registered. The type is the key: `long` finds
    // nothing although an int is there.
    EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
    EXPECT_EQ(app.state<int>(), first);
    EXPECT_EQ(app.state<long>(), nullptr);
}

// A sink that keeps what it was sent, one "event payload" line each, under a lock so that emit may
// be called from more than one thread.
struct Recorder final : globals::EventSink {
    std::mutex m;
    std::vector<std::string> lines;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard l(m);
        lines.push_back(std::string(event) + " " + payload);
    }
};

TEST(AppHandle, EventsReachEverySinkAndBadNamesNone) {
    globals::AppHandle app;
    EXPECT_FALSE(app.emit("cloud_stats", "{}")); // no transport
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    app.add_sink(a);
    app.add_sink(b);
    EXPECT_TRUE(app.emit("load-session", "true"));
    EXPECT_TRUE(app.emit("audio-sample-rate-changed", "48000"));
    // Empty, with a space, with a dot, with a newline: each name is refused. The sinks' lists
    // compared below would show a line for one that slipped through.
    for (const char* bad : {"", "load session", "a.b", "x\n"}) EXPECT_FALSE(app.emit(bad, "true")) << bad;
    const std::vector<std::string> expected{"load-session true", "audio-sample-rate-changed 48000"};
    EXPECT_EQ(a->lines, expected);
    EXPECT_EQ(b->lines, expected);
}

TEST(AppHandle, MainThreadRunnerAndResourceFolder) {
    globals::AppHandle none;
    int ran = 0;
    EXPECT_TRUE(none.run_on_main_thread([&] { ++ran; }).ok()); // no loop: at once
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(none.resolve_resource("preset-windows").error(), "unable to determine the resource folder");

    globals::AppHandle app("/opt/tarvix/share");
    std::vector<std::function<void()>> queued;
    bool accepting = true;
    // The runner answers whether it took the task. Here it queues tasks without running them, so
    // `ran` stays at 1 until the test calls the queued task itself, and a false answer becomes an
    // error for the caller.
    app.set_main_thread_runner([&](std::function<void()> task) {
        if (!accepting) return false;
        queued.push_back(std::move(task));
        return true;
    });
    EXPECT_TRUE(app.run_on_main_thread([&] { ++ran; }).ok());
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_EQ(ran, 2);
    accepting = false;
    EXPECT_EQ(app.run_on_main_thread([&] { ++ran; }).error(), "the event loop no longer accepts tasks");
    EXPECT_EQ(app.resolve_resource("preset-windows/a.wt").value(), "/opt/tarvix/share/preset-windows/a.wt");
}

TEST(AppHandle, WaitForTasksReturnsOnceEveryTokenIsGone) {
    globals::AppHandle app;
    app.wait_for_tasks(); // none
    std::atomic<bool> finished{false};
    auto token = app.track_task();
    // The worker owns the one token and sets `finished` before letting it go, so a wait that
    // returns with `finished` still false did not wait for the token.
    std::thread worker([&finished, t = std::move(token)]() mutable {
        finished = true;
        // Moved into a local, the token dies when the body ends rather than whenever the thread
        // destroys its closure.
        auto dropped = std::move(t);
    });
    app.wait_for_tasks();
    EXPECT_TRUE(finished);
    worker.join();
}

// The set must be the first in its process, since a second one stops the program.
TEST(Statics, AccessorsReachTheManagedStateThroughTheHandle) {
    auto app = std::make_shared<globals::AppHandle>();
    app->manage(std::make_shared<globals::Managed<VqmAppState>>(fresh_state()));
    APP_HANDLE.set(app);
    EXPECT_TRUE(APP_HANDLE.is_set());
    EXPECT_EQ(&APP_HANDLE.get(), app.get());

    // The share taken here is compared again after the clear: the caches are emptied while the
    // window table stays the same object.
    auto table = globals::statics::with_state([](const VqmAppState& s) { return s.window_table; });
    EXPECT_NE(table, nullptr);
    globals::statics::with_mut_state(
        [](VqmAppState& s) { s.insert_analysis("path|{}|false|false", result_with(7), {}); });
    auto found =
        globals::statics::with_state([](const VqmAppState& s) { return s.find_analysis("path|{}|false|false", {}); });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->segments[0].end, 7u);
    globals::statics::with_mut_state([](VqmAppState& s) { s.clear_caches(); });
    EXPECT_EQ(
        globals::statics::with_state([](const VqmAppState& s) { return s.find_analysis("path|{}|false|false", {}); }),
        nullptr);
    EXPECT_EQ(globals::statics::with_state([](const VqmAppState& s) { return s.window_table; }), table);
}

TEST(StaticsDeathTest, UseBeforeSetAndSecondSetStopTheProgram) {
    // In this style the child starts the test program afresh and runs this test alone, so
    // APP_HANDLE is unset there even if an earlier test of the parent has set it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(globals::statics::with_state([](const VqmAppState&) {}), "APP_HANDLE not initialized");
    EXPECT_DEATH(APP_HANDLE.get(), "APP_HANDLE not initialized");
    // The first set succeeds; the second one is what must end the child.
    EXPECT_DEATH(
        {
            APP_HANDLE.set(std::make_shared<globals::AppHandle>());
            APP_HANDLE.set(std::make_shared<globals::AppHandle>());
        },
        "AppHandle already initialized");
    // A handle is set but nobody gave it a state, which has its own message, apart from that of an
    // unset handle.
    EXPECT_DEATH(
        {
            APP_HANDLE.set(std::make_shared<globals::AppHandle>());
            globals::statics::with_state([](const VqmAppState&) {});
        },
        "state not managed");
}

} // namespace
