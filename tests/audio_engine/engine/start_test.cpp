// Engine start on the fake host: its errors, buffer sizes, per-segment lists,
// threads and recorder tap.
#include "tests/audio_engine/engine/engine_rig.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace tests::engine {
namespace {

using audio_engine::SegmentEngineConfig;
using platform::audio::BufferSizeRange;
using platform::audio::SampleFormat;

// Each case breaks one step of the start through the fake device's script and expects the error
// back as a value, with its exact text. The thread count is settled before and after, so a
// scheduler thread left running by a failed start shows up.
TEST(EngineStart, FailuresLeaveNoThreadAndResetTheStatistics) {
    struct Case {
        const char* name;
        void (*script)(platform::audio::FakeDeviceScript&);
        const char* error;
    } cases[] = {
        {"no device", [](auto& s) { s.has_device = false; }, "No default output device"},
        {"config", [](auto& s) { s.config_error = "config unreadable"; }, "config unreadable"},
        {"i32", [](auto& s) { s.config.format = SampleFormat::I32; }, "Unsupported sample format"},
        {"f64", [](auto& s) { s.config.format = SampleFormat::F64; }, "Unsupported sample format"},
        {"build", [](auto& s) { s.build_error = "stream refused"; }, "stream refused"},
        {"play", [](auto& s) { s.play_error = "cannot start"; }, "cannot start"},
    };
    // A fresh rig per case keeps one case's script from reaching the next.
    for (const auto& c : cases) {
        Rig rig;
        c.script(rig.host.script());
        // Preset to 7 so that the zero checked below proves a reset; a counter that started at 0
        // would pass even if the start never touched it.
        rig.stats->scheduled.store(7);
        const std::size_t before = quiet_thread_count();
        auto r = rig.start(segments_config(sine_audio(0.5), 4, 4800));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(rig.stats->scheduled.load(), 0u) << c.name;
        // At most as many as before: a thread of the previous case may still be
        // ending when `before` is taken, never one of this start's.
        EXPECT_LE(settle_threads(before), before) << c.name;
    }
}

// The rows expect a request of 8192 frames, raised to the device's minimum where that is larger
// (10000), and no request for the fixed 4096 range or a missing one. The block capacity fits the
// range's maximum held between 8192 and 32768: 4096 gives 8192, 20000 stays as it is, 65536 gives
// 32768.
TEST(EngineStart, BufferSizeAndBlockCapacityFollowTheDeviceRange) {
    struct Case {
        std::optional<BufferSizeRange> range;
        std::optional<std::uint32_t> buffer;
        std::size_t capacity;
    } cases[] = {
        {BufferSizeRange{4096, 4096}, std::nullopt, 8192},
        {BufferSizeRange{256, 16384}, 8192, 16384},
        {BufferSizeRange{10000, 20000}, 10000, 20000},
        {BufferSizeRange{512, 65536}, 8192, 32768},
        {std::nullopt, std::nullopt, 8192},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.host.script().config.buffer_sizes = c.range;
        auto& e = rig.run(segments_config(sine_audio(0.2), 2, 4800));
        EXPECT_EQ(rig.stream().config().buffer_frames, c.buffer);
        EXPECT_EQ(rig.stream().config().channels, 2);
        EXPECT_EQ(rig.stream().config().sample_rate, kRate);
        EXPECT_EQ(e.block_capacity(), c.capacity);
        EXPECT_TRUE(rig.stream().playing());
    }
}

// Covers the formats the engine accepts; I32 and F64 are refused at the start, as the failure
// cases above check.
TEST(EngineStart, EveryDeviceFormatRenders) {
    for (auto format : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32}) {
        Rig rig;
        rig.host.script().config.format = format;
        auto& e = rig.run(segments_config(sine_audio(0.2), 2, 4800));
        EXPECT_EQ(rig.stream().format(), format);
        e.stop();
        // A stopped engine writes silence in the device's own coding.
        const auto bytes = rig.stream().pump(16);
        // 16 frames of two channels: 64 bytes for the 16-bit formats, 128 for F32.
        ASSERT_EQ(bytes.size(), 16 * 2 * platform::audio::sample_bytes(format));
        // Unsigned samples rest at the midpoint 0x8000, so zero bytes there would be full negative
        // deflection. For I16 and F32 silence is all zero bits, and checking bytes covers both.
        if (format == SampleFormat::U16) {
            for (auto v : platform::audio::FakeStream::as<std::uint16_t>(bytes)) EXPECT_EQ(v, 0x8000);
        } else {
            for (auto b : bytes) EXPECT_EQ(b, 0);
        }
    }
}

// Four segments meet lists that are too short, too long or hold values out of range. The start
// must bring each list to the segment count, because the rest of the engine indexes them by
// segment.
TEST(EngineStart, PerSegmentLists) {
    Rig rig;
    SegmentEngineConfig c = segments_config(sine_audio(0.5), 4, 4800);
    c.pans = {-1.0f, 0.0f, 3.0f};                                        // shorter than the segments
    // The NaN at index 2 and the 9.0 past the last segment must both stay out of largest_rms,
    // which is why 0.75 is expected there.
    c.rms = std::vector<float>{0.5f, 0.25f, std::nanf(""), 0.75f, 9.0f}; // longer: cut
    // Slot 7 is out of range and becomes 0, and the fourth segment, which has no entry, also gets
    // 0.
    c.slot_index = std::vector<std::uint8_t>{1, 7, 3};
    // The x values are scaled by their own span: with 0 as the least and 4 as the greatest, 1
    // becomes 0.25 and 2 becomes 0.5. All y values are equal, so that axis has no span to divide
    // by.
    c.points = std::vector<std::pair<float, float>>{{0, 0}, {1, 0}, {2, 0}, {4, 0}};
    c.pingpong = true;
    auto& e = rig.run(std::move(c));
    const auto& s = e.segments();
    ASSERT_EQ(s.params.size(), 4u);
    // Pan -1..1 maps onto bytes 0..255: -1 gives 0 and 0 gives 127. The 3.0 is clamped to 1 and
    // gives 255, while the segment without a pan falls back to the centre, 127.
    EXPECT_EQ(s.params.pan_byte(0), 0);
    EXPECT_EQ(s.params.pan_byte(1), 127);
    EXPECT_EQ(s.params.pan_byte(2), 255);
    EXPECT_EQ(s.params.pan_byte(3), 127);
    EXPECT_EQ(s.params.level_byte(0), 0);
    ASSERT_EQ(s.rms.size(), 4u);
    EXPECT_EQ(s.rms[3], 0.75f);
    EXPECT_EQ(s.largest_rms, 0.75f);
    EXPECT_EQ(s.slots, (std::vector<std::uint8_t>{1, 0, 3, 0}));
    EXPECT_EQ(s.point_x, (std::vector<float>{0, 0.25f, 0.5f, 1}));
    EXPECT_TRUE(e.cells().pingpong.load());
    EXPECT_EQ(e.sample_rate(), kRate);
}

// Pins the values the cells hold right after a start whose configuration sets none of them. A
// changed default has to be changed here too.
TEST(EngineStart, InitialCells) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 2, 4800));
    const auto& c = e.cells();
    EXPECT_FALSE(c.pingpong.load());
    EXPECT_TRUE(c.loop_overlap.load());
    EXPECT_FALSE(c.cloud.enabled.load());
    EXPECT_EQ(c.cloud.density.load(), 1.0f);
    EXPECT_EQ(c.cloud.cost.load(), 3);
    EXPECT_EQ(c.cloud.iris.load(), 51);
    EXPECT_EQ(c.cloud.max_grains.load(), 128);
    EXPECT_EQ(c.window.duration.load(), 0.5f);
    EXPECT_EQ(c.window.oversampling_mode.load(), 0);
    EXPECT_EQ(c.global_bpm.load(), 60.0f);
    // The cast reads the index as signed, so that an all-ones unsigned value compares equal to -1.
    EXPECT_EQ(static_cast<std::int64_t>(c.focus_index.load()), -1);
    // FLOAT_EQ allows a few units in the last place, where the neighbouring cells must match
    // exactly.
    EXPECT_FLOAT_EQ(c.delay_time.value(), 0.70710677f);
    EXPECT_EQ(c.delay_feedback.value(), 0.35f);
    EXPECT_EQ(c.limiter_mix.value(), 1.0f);
    EXPECT_EQ(c.reverb_mix.value(), 0.18f);
    EXPECT_TRUE(c.running.load());
    for (std::size_t k = 0; k < audio_engine::kSlots; ++k) {
        EXPECT_EQ(c.layer_rates[k].load(), 1.0f);
        EXPECT_FALSE(e.slot_oversampled(k));
    }
}

// Only the audio is set, with no segments at all. The engine must still start, take 0 as the
// largest level of an empty list, and render pure silence.
TEST(EngineStart, EmptyConfigurationForPreviews) {
    Rig rig;
    SegmentEngineConfig c;
    c.audio = sine_audio(0.2);
    auto& e = rig.run(std::move(c));
    EXPECT_EQ(e.segments().params.size(), 0u);
    EXPECT_TRUE(e.segments().rms.empty());
    EXPECT_EQ(e.segments().largest_rms, 0.0f);
    const auto out = rig.render_ms(20);
    EXPECT_EQ(peak(out, 0, out.size() / 2), 0.0f);
}

TEST(EngineStart, FailedSecondSpawnJoinsTheFirstAndThrows) {
    Rig rig;
    auto host = rig.engine_host();
    int calls = 0;
    // Replaces the engine's thread factory. The first call makes a real thread, the second throws
    // what std::thread throws when the system has none left, so the start fails with one thread
    // already running.
    host.start_thread = [&calls](std::function<void()> body) {
        if (++calls == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    rig.stats->dropped.store(3);
    const std::size_t before = quiet_thread_count();
    try {
        (void)audio_engine::SegmentEngine::start(segments_config(sine_audio(0.2), 2, 4800), rig.stats, nullptr,
                                                 *rig.bus, std::move(host));
        ADD_FAILURE() << "start did not fail";
    } catch (const std::runtime_error& e) {
        // std::system_error also derives from std::runtime_error, so the catch alone would accept
        // the raw exception. The text shows that the start replaced it with its own.
        EXPECT_STREQ(e.what(), "failed to spawn thread");
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(rig.stats->dropped.load(), 0u);
    // An exact match is possible here because the first thread must have been joined before the
    // exception left the start.
    EXPECT_EQ(settle_threads(before), before);
    EXPECT_TRUE(rig.host.streams().empty());
}

TEST(EngineStart, StopJoinsBothThreadsAndADroppedEngineStopsFirst) {
    Rig rig;
    const std::size_t before = quiet_thread_count();
    auto& e = rig.run(segments_config(sine_audio(0.2), 2, 4800));
    // A running engine owns exactly two threads, its schedulers.
    EXPECT_EQ(thread_count(), before + 2);
    e.stop();
    EXPECT_FALSE(e.cells().running.load());
    EXPECT_EQ(settle_threads(before), before);
    e.stop(); // a second stop only clears running again
    EXPECT_FALSE(e.cells().running.load());

    // The rig now holds a new engine, so the reference from the first run is not used past this
    // point.
    auto& again = rig.run(segments_config(sine_audio(0.2), 2, 4800));
    (void)again;
    EXPECT_EQ(thread_count(), before + 2);
    // No stop() before the drop: the destructor itself has to stop and join both threads.
    rig.engine.reset();
    EXPECT_EQ(settle_threads(before), before);
}

// Three engines share one rig and so one recorder bus. The second starts without the tap rather
// than failing.
TEST(EngineStart, OnlyOneEngineAtATimeHoldsTheRecorderTap) {
    Rig rig;
    auto first = rig.start(segments_config(sine_audio(0.2), 2, 4800));
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->has_recorder_tap());
    auto second = rig.start(segments_config(sine_audio(0.2), 2, 4800));
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_recorder_tap());
    { auto gone = std::move(first).value(); }
    // The first engine was destroyed with the block above, which frees the tap. The second is
    // still alive but does not stand in the way, since it started without it.
    auto third = rig.start(segments_config(sine_audio(0.2), 2, 4800));
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_recorder_tap());
}

// Two errors reach one stream in a row, and only the first may arrive in the failure list; the
// later one must not replace it or add to it.
TEST(EngineStart, StreamErrorsReportOnce) {
    Rig rig;
    rig.run(segments_config(sine_audio(0.2), 2, 4800));
    rig.stream().inject_error("device hiccup");
    rig.stream().inject_error("device gone", true);
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0], "device hiccup");
}

// Nothing of an engine keeps a window table once it is dropped: not the
// schedulers (their start table), not the engine's own (set while it runs),
// not the grains one-shots left in the sequencers.
TEST(EngineStart, ADroppedEngineKeepsNoWindowTable) {
    // Repeated because what is in flight at the drop varies: 7 of the 20 cycles (0, 3, 6 and so on
    // to 18) render nothing after the one-shot is requested.
    for (int cycle = 0; cycle < 20; ++cycle) {
        Rig rig(true);
        auto start_table = dsp::window::WindowTable::create({dsp::window::Frame(4096, 0.5f)}).value();
        auto later_table = dsp::window::WindowTable::create({dsp::window::Frame(4096, 0.7f)}).value();
        // Weak pointers watch the tables without keeping them alive. They are taken here because
        // both shared pointers are moved into the engine below and are empty afterwards.
        const std::weak_ptr<dsp::window::WindowTable> start_held = start_table, later_held = later_table;
        auto& e = rig.run(segments_config(sine_audio(0.4), 4, 4800), std::move(start_table));
        // Segment 1 sounds before the table is replaced, so grains made with the start table exist
        // when the later one comes in.
        e.set_levels(std::vector<float>{0.0f, 0.9f, 0.0f, 0.0f});
        rig.render_ms(30);
        e.set_window_table(std::move(later_table));
        e.play_segment_once(0, 0, 4800, 1.0f);
        rig.render_ms(cycle % 3 == 0 ? 0 : 20); // some dropped while the one-shot sounds
        // Released before the drop, because dropping the engine joins its threads and they must be
        // free to run to their end.
        rig.steps.release();
        rig.engine.reset();
        EXPECT_TRUE(start_held.expired()) << cycle;
        EXPECT_TRUE(later_held.expired()) << cycle;
    }
}

namespace {

// The first two fields of statm are the total and the resident size, both in pages. If the file
// cannot be read, both stay 0 and so does the result.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// Memory other threads freed while an engine ran (window tables loaded on
// the command thread and replaced, the engine's own buffers) stays with the
// allocator's per-thread pools when something later sits above it; dropping
// an engine gives it back to the system.
TEST(EngineStart, DroppingAnEngineReturnsFreedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory itself";
#endif
    // Blocks of 16 KB lie below glibc's default threshold for separate mappings, so they come from
    // an arena, where freed memory can stay behind.
    constexpr std::size_t kBlock = 16 * 1024, kBlocks = 3072; // 48 MB, as a table's frames are
    const std::size_t before = resident_bytes();
    std::vector<std::unique_ptr<char[]>> blocks;
    std::unique_ptr<char[]> above;
    // Allocating on another thread makes glibc use a pool other than the main thread's. The join
    // follows at once, so the blocks can be freed here without a race.
    std::thread([&] {
        for (std::size_t k = 0; k < kBlocks; ++k) {
            blocks.emplace_back(new char[kBlock]);
            // Writing to the pages is what makes them resident; untouched memory would not show in
            // the measurement.
            std::memset(blocks.back().get(), 1, kBlock);
        }
        above.reset(new char[64]); // still held, above the freed blocks
    }).join();
    blocks.clear();
    const std::size_t freed = resident_bytes();
    // With less than 32 of the 48 MB still resident there is nothing left for the engine to give
    // back, and the check below would prove nothing.
    if (freed < before + 32 * 1024 * 1024) GTEST_SKIP() << "the allocator gave the freed memory back by itself";

    Rig rig;
    rig.run(segments_config(sine_audio(0.2), 2, 4800));
    rig.engine.reset();
    // The 16 MB margin leaves room for what the rig and the engine keep. From 20 MB before, the
    // freed state is at least 52 MB and must fall below 36 MB.
    EXPECT_LT(resident_bytes(), before + 16 * 1024 * 1024)
        << "before " << before / 1048576 << " MB, freed " << freed / 1048576 << " MB";
}

} // namespace
} // namespace tests::engine
