/*
 * Checks a block of counters and meters that is written field by field with store() and read back
 * as a whole with snapshot(). to_json() turns such a snapshot into text, and the emitter hands
 * that text to a sink at a set interval from a thread of its own. The tests compare the text after
 * a reset, after writes and after a partial clear. The emitter tests then count sink calls under a
 * mutex, both while the emitter lives and after it is gone.
 */
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/stats_emitter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dsp::mixer {
namespace {

// Compared as one whole string, so key order and number style are fixed too: floats print as 0.0,
// integer fields as 0, and an index or id that is not set as -1.
const std::string kResetJson =
    R"({"sum_rms":0.0,"norm":1.0,"front_norm":1.0,"meter_l":0.0,"meter_r":0.0,"active_events":0,)"
    R"("scheduled":0,"dropped":0,"avg_duration_ms":0.0,"avg_rms":0.0,"loop_peak":0.0,"oneshot_peak":0.0,)"
    R"("loop_active_idx":-1,"loop_active_gain":0.0,"loop_active_phase":0.0,"active_segment_id":-1,)"
    R"("active_segment_rms":0.0,"grain_count":0,"active_slots":[],"oversampling_active":false,)"
    R"("slot_meters":[0.0,0.0,0.0,0.0],"slot_active_indices":[[],[],[],[]],)"
    R"("slot_active_phases":[[],[],[],[]],"slot_active_gains":[[],[],[],[]]})";

TEST(CloudStats, ResetSnapshotJson) {
    CloudStats stats;
    EXPECT_EQ(to_json(stats.snapshot()), kResetJson);
}

TEST(CloudStats, ListsFollowTheCountsAndResetClearsThem) {
    CloudStats stats;
    // The count decides how much of the row is read: 2 gives exactly the entries 7 and 9.
    stats.slot_active_counts[1].store(2);
    stats.slot_active_indices[1][0].store(7);
    stats.slot_active_indices[1][1].store(9);
    // Phase 1 of this slot is left unset, so its list must read 0.25,0.0 and not stop at the
    // written entry.
    stats.slot_active_phases[1][0].store(0.25f);
    stats.slot_active_gains[1][1].store(0.5f);
    stats.slot_active_counts[3].store(1000); // cut to 32
    stats.active_events.store(3);
    stats.loop_active_idx.store(4);
    // JSON has no NaN, so to_json must write null here.
    stats.meter_l.store(std::numeric_limits<float>::quiet_NaN());
    stats.oversampling_active.store(true);

    const auto snap = stats.snapshot();
    // Nothing stores this list; it follows from the slots whose count is above zero.
    EXPECT_EQ(snap.active_slots, (std::vector<std::uint8_t>{1, 3}));
    EXPECT_EQ(snap.slot_active_indices[1], (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(snap.slot_active_indices[3].size(), kStatListLength);
    EXPECT_TRUE(snap.slot_active_indices[0].empty());

    const std::string json = to_json(snap);
    EXPECT_NE(json.find(R"("meter_l":null)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("active_events":3,)"), std::string::npos);
    // grain_count repeats active_events, just as active_segment_id below repeats loop_active_idx;
    // neither is stored separately.
    EXPECT_NE(json.find(R"("grain_count":3,)"), std::string::npos);
    EXPECT_NE(json.find(R"("loop_active_idx":4,)"), std::string::npos);
    EXPECT_NE(json.find(R"("active_segment_id":4,)"), std::string::npos);
    EXPECT_NE(json.find(R"("active_slots":[1,3],"oversampling_active":true)"), std::string::npos);
    // Slot 3 has a count but no stored indices, so its entries show the reset value -1.
    EXPECT_NE(json.find(R"("slot_active_indices":[[],[7,9],[],[-1,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("slot_active_phases":[[],[0.25,0.0],[],)"), std::string::npos) << json;

    stats.reset();
    EXPECT_EQ(to_json(stats.snapshot()), kResetJson);
}

TEST(CloudStats, ClearFocus) {
    CloudStats stats;
    stats.loop_active_idx.store(3);
    stats.loop_active_gain.store(0.5f);
    stats.loop_active_phase.store(0.5f);
    stats.active_segment_rms.store(0.5f);
    stats.meter_r.store(0.5f);
    // Clears the loop and segment fields but must leave the output meters alone, hence the 0.5
    // still expected in meter_r.
    stats.clear_focus();
    const auto snap = stats.snapshot();
    EXPECT_EQ(snap.loop_active_idx, -1);
    EXPECT_EQ(snap.loop_active_gain, 0.0f);
    EXPECT_EQ(snap.loop_active_phase, 0.0f);
    EXPECT_EQ(snap.active_segment_rms, 0.0f);
    EXPECT_EQ(snap.meter_r, 0.5f);
}

TEST(CloudStatsEmitter, EmitsSnapshotsUntilDestroyed) {
    auto stats = std::make_shared<CloudStats>();
    // Declared before the emitter because the sink captures them by reference and they must
    // outlive it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> payloads;
    std::vector<std::string> names;
    {
        CloudStatsEmitter emitter(
            stats,
            [&](std::string_view event, std::string payload) {
                std::lock_guard lock(m);
                names.emplace_back(event);
                payloads.push_back(std::move(payload));
                cv.notify_all();
            },
            std::chrono::milliseconds(1));
        // Being declared after the emitter, the lock is released first, so a sink call waiting for
        // the mutex can finish while the emitter shuts down.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return payloads.size() >= 3; }));
    }
    // Read without the lock: once the destructor has returned, no sink call may be running.
    const std::size_t after_stop = payloads.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(payloads.size(), after_stop);
    EXPECT_EQ(names.front(), "cloud_stats");
    EXPECT_EQ(payloads.front(), kResetJson);
}

TEST(CloudStatsEmitter, AThrowingSinkDoesNotStopIt) {
    auto stats = std::make_shared<CloudStats>();
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    {
        CloudStatsEmitter emitter(
            stats,
            [&](std::string_view, std::string) {
                {
                    // The inner scope frees the mutex before the notify and the throw.
                    std::lock_guard lock(m);
                    ++calls;
                }
                cv.notify_all();
                throw std::runtime_error("no window");
            },
            std::chrono::milliseconds(1));
        std::unique_lock lock(m);
        // A second call can come only after the first one has thrown, so two calls prove that the
        // emitter survived.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= 2; }));
    }
}

} // namespace
} // namespace dsp::mixer
