// Four layers whose decoded audio passes the budget of a memory-limited
// control group, through the application state and the audio runtime on one
// store, as the program's start-up makes them: the budget follows the
// group's limit, and the four load, have their overviews drawn and play,
// each file decoded once.
#include "commands/analysis/prepare.hpp"
#include "core/audio_io/audio_store.hpp"
#include "core/audio_io/memory_budget.hpp"
#include "core/audio_io/overview.hpp"
#include "core/audio_runtime/runtime.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "globals/services.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tests::memory_limit {

namespace ac = core::audio_command;
namespace aio = core::audio_io;
namespace ca = commands::analysis;
namespace ts = tests::support;
using core::audio_runtime::default_decoder;
using core::audio_runtime::RuntimeEnv;
using core::audio_runtime::RuntimeState;

constexpr std::uint64_t kMiB = 1024 * 1024;

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ts::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The percentages a job sent: a file read reports its progress, a record
// taken from memory none.
struct Progress {
    std::pair<ca::ProgressSender, lib::Receiver<std::uint8_t>> channel = lib::unbounded<std::uint8_t>();
    std::size_t sent() const {
        std::size_t n = 0;
        while (channel.second.try_recv()) ++n;
        return n;
    }
};

// The application state and a runtime on the fake device layer over one
// store, with the runtime's decodes counted.
struct Program {
    explicit Program(std::shared_ptr<aio::AudioStore> shared) : store(std::move(shared)) {
        state =
            std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr, store);
        app->manage(state);
        RuntimeEnv env;
        env.host = host;
        env.err = &lines;
        env.out = &lines;
        env.emit_rate_change = [](const core::SampleRateChangeEvent&) {};
        env.emit_start_failed = [](const core::AudioStartFailedEvent&) {};
        env.decode = [this, decode = default_decoder()](const std::string& path) {
            ++runtime_decodes[path];
            return decode(path);
        };
        env.store = store;
        dsp::recorder::RecorderBus bus(recording.first);
        runtime = std::make_unique<RuntimeState>(channel.first, bus, recording.first, bus.control(),
                                                 std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    }
    ~Program() { runtime->stop_engine(); }
    void send(core::AudioCommand c) { core::audio_runtime::handle_guarded(*runtime, std::move(c)); }

    std::shared_ptr<aio::AudioStore> store;
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<globals::Managed<globals::VqmAppState>> state;
    globals::Services services{[h = app] { return h; }};
    std::shared_ptr<platform::audio::FakeHost> host = std::make_shared<platform::audio::FakeHost>();
    std::ostringstream lines;
    std::map<std::string, int> runtime_decodes;
    std::pair<core::AudioCommandSender, core::AudioCommandReceiver> channel = core::audio_command_channel();
    std::pair<dsp::recorder::EventSender, dsp::recorder::EventReceiver> recording =
        lib::unbounded<core::RecordingEvent>();
    std::unique_ptr<RuntimeState> runtime;
};

TEST(MemoryLimit, FourLayersBeyondTheBudgetLoadDrawAndPlay) {
    // A machine of 16 GiB whose process runs in a group limited to 16 MiB.
    ts::TempDir root;
    write_text(root.file("proc/meminfo"), "MemTotal:       16777216 kB\nMemAvailable:    8388608 kB\n");
    write_text(root.file("proc/self/cgroup"), "0::/app.slice/tarvix.scope\n");
    const std::string limit_file = root.file("sys/fs/cgroup/app.slice/tarvix.scope/memory.max");
    write_text(limit_file, "max\n");
    const std::uint64_t unlimited = aio::default_audio_budget(root.path());
    write_text(limit_file, "16777216\n");
    const std::uint64_t budget = aio::default_audio_budget(root.path());
    EXPECT_EQ(unlimited, 4096 * kMiB);
    EXPECT_EQ(budget, 8 * kMiB);

    // Four stereo files of 2.4 MB decoded each: 9.6 MB together.
    constexpr std::size_t kFrames = 300000, kBins = 512;
    ts::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.file("long" + std::to_string(i) + ".wav"));
        ts::write_file(paths.back(), ts::make_wav({44100, 2, 16}, ts::sine(kFrames, 2, 220.0 * (i + 1), 44100)));
    }
    ASSERT_GT(4 * kFrames * 2 * sizeof(float), budget);
    std::vector<analysis_types::Segment> segments;
    for (std::uint64_t k = 0; k + 22050 <= kFrames; k += 22050) segments.push_back({k, k + 22050});

    Program p(std::make_shared<aio::AudioStore>(budget));
    // Each file prepared (its rough form read), decoded as an analysis
    // decodes it, and loaded into its slot.
    for (std::uint8_t i = 0; i < 4; ++i) {
        Progress read;
        ASSERT_TRUE(ca::prepare_audio_job({paths[i], kBins}, read.channel.first, p.services));
        EXPECT_GT(read.sent(), 0u);
        ASSERT_TRUE(p.services.get_audio_cached(paths[i]));
        ac::LoadSourceSlot load;
        load.slot = i;
        load.path = paths[i];
        load.segments = segments;
        p.send(load);
        ASSERT_TRUE(p.runtime->slots[i]);
    }
    EXPECT_GT(p.store->bytes(), budget); // the slots keep what they play
    for (std::uint8_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(p.runtime_decodes[paths[i]], 0); // the analysis's record
        EXPECT_EQ(p.services.find_audio_cached(paths[i]), p.runtime->slots[i]->audio);
    }

    // The overviews drawn and the parameters asked again: from the records
    // the slots hold, not from the files.
    for (std::uint8_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(paths[i]);
        const auto& held = *p.runtime->slots[i]->audio;
        const std::vector<float> expected = aio::compute_overview_from_samples(held.mid, kBins);
        Progress prepare, overview, params;
        auto prepared = ca::prepare_audio_job({paths[i], kBins}, prepare.channel.first, p.services);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared.value().overview, expected);
        auto drawn = ca::get_waveform_overview_job({paths[i], kBins}, overview.channel.first, p.services);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn.value(), expected);
        EXPECT_TRUE(ca::estimate_analysis_params_job({paths[i]}, params.channel.first, p.services));
        EXPECT_EQ(prepare.sent() + overview.sent() + params.sent(), 0u);
    }
    EXPECT_EQ(p.store->rough_count(), 0u); // nothing kept for them

    // And all four play together.
    std::vector<core::MultiSourceSlot> multi;
    for (std::uint8_t i = 0; i < 4; ++i) multi.push_back(core::MultiSourceSlot{i, paths[i], segments});
    p.send(ac::StartMulti{multi, false});
    ASSERT_TRUE(p.runtime->engine);
    const std::string n = std::to_string(segments.size());
    EXPECT_NE(p.lines.str().find("slot_counts=[" + n + ", " + n + ", " + n + ", " + n + "]"), std::string::npos)
        << p.lines.str();
    for (const auto& [path, count] : p.runtime_decodes) EXPECT_EQ(count, 0) << path;
    const auto& playing = p.runtime->engine->segments();
    EXPECT_EQ(playing.audio->mid.size(), 4 * kFrames);
    EXPECT_EQ(playing.ranges.size(), 4 * segments.size());
}

} // namespace tests::memory_limit
