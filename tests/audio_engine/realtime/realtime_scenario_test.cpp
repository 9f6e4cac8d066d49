// The whole engine under the real-time watch: a scripted session through the
// audio runtime on the fake host, rendered in device buffers of 64, 256, 1024
// and 4096 frames, 10 s of audio each, the schedulers stepped once per
// rendered millisecond. Inside the render callback nothing may allocate,
// free, lock, wait, sleep, poll or touch a file; a failure names the phase,
// the call and its backtrace.
#include "tests/audio_engine/engine/lockstep.hpp"
#include "tests/audio_engine/harness/harness.hpp"
#include "tests/core/audio_runtime/runtime_fixture.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/rt_watch/rt_watch.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/window/window_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

namespace ac = core::audio_command;
using core::audio_runtime::testing::RuntimeFixture;
using platform::audio::OutputBuffer;
using platform::audio::SampleFormat;

constexpr std::uint32_t kScenarioRate = 48000;
constexpr std::size_t kSlots = 4;
constexpr std::size_t kSegmentsPerSlot = 80;

ac::LoadSourceSlot load_command(std::uint8_t slot, const std::string& path, const tests::harness::Corpus& c) {
    ac::LoadSourceSlot l;
    l.slot = slot;
    l.path = path;
    std::vector<analysis_types::Point> points;
    std::vector<float> pans;
    for (const auto& [a, b] : c.segments) l.segments.push_back({a, b});
    for (const auto& [x, y] : c.points) {
        points.push_back({x, y});
        pans.push_back(x);
    }
    l.rms = c.rms;
    l.points = std::move(points);
    l.pans = std::move(pans);
    return l;
}

core::MultiSourceSlot multi_source(const ac::LoadSourceSlot& l) {
    return {l.slot, l.path, l.segments, l.rms, l.points, l.pans};
}

// Four envelopes from narrow to wide, for the morph to sweep across.
dsp::window::WindowTableShare morph_table() {
    std::vector<dsp::window::Frame> frames;
    for (int f = 0; f < 4; ++f) {
        dsp::window::Frame frame(2048);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const double s = std::sin(std::numbers::pi * static_cast<double>(i) / (frame.size() - 1));
            frame[i] = static_cast<float>(std::pow(s, 4.0 - f));
        }
        frames.push_back(std::move(frame));
    }
    auto table = dsp::window::WindowTable::create(std::move(frames));
    EXPECT_TRUE(table.ok());
    return table.ok() ? std::move(table).value() : nullptr;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A runtime with four loaded slots, its engines' schedulers in lockstep with
// the rendering, and a render loop that watches the callback.
class Session {
public:
    explicit Session(std::size_t block) : block_(block), buffer_(block * 2) {
        for (std::uint8_t slot = 0; slot < kSlots; ++slot) {
            const std::string path = "slot" + std::to_string(slot) + ".wav";
            const auto corpus = tests::harness::make_corpus(kSegmentsPerSlot, kScenarioRate, 11 + slot);
            f_.files[path] = corpus.audio;
            loads_.push_back(load_command(slot, path, corpus));
        }
        new_lockstep();
    }

    ~Session() {
        for (auto& s : steps_) s->release();
        f_.state->stop_engine();
    }

    RuntimeFixture& fixture() { return f_; }
    const std::vector<ac::LoadSourceSlot>& loads() const { return loads_; }
    std::size_t segments() const { return kSlots * kSegmentsPerSlot; }
    std::uint64_t rendered_ms() const { return rendered_ * 1000 / kScenarioRate; }
    std::uint64_t cloud_peak() const { return cloud_peak_; }

    void send(core::AudioCommand c) { f_.send(std::move(c)); }

    // The next engine's schedulers get a lockstep of their own; the running
    // ones run free until their engine stops.
    void new_lockstep() {
        if (!steps_.empty()) steps_.back()->release();
        steps_.push_back(std::make_unique<tests::engine::Lockstep>());
        steps_.back()->attach(f_.state->env);
    }

    // After a command that started an engine: its schedulers made their
    // first pass.
    void started(const char* what) {
        ASSERT_TRUE(f_.state->engine) << what << ": no engine";
        steps_.back()->settle();
    }

    // Renders `ms` of audio in device buffers, one scheduler pass per
    // rendered millisecond. The phase must sound and stay finite, and the
    // callback must have done nothing it may not.
    void play(const char* phase, std::size_t ms) {
        const std::uint64_t until = rendered_ + ms * kScenarioRate / 1000;
        float peak = 0.0f;
        bool finite = true;
        while (rendered_ < until) {
            auto* stream = f_.host->last_stream();
            ASSERT_TRUE(stream && stream->playing()) << phase << ": no playing stream";
            const auto& render = stream->render_callback();
            {
                tests::support::RtScope inside;
                render(OutputBuffer{buffer_.data(), buffer_.size(), SampleFormat::F32});
            }
            for (float v : buffer_) {
                finite = finite && std::isfinite(v);
                peak = std::fmax(peak, std::fabs(v));
            }
            rendered_ += block_;
            while (stepped_ms_ * kScenarioRate < rendered_ * 1000) {
                steps_.back()->step();
                ++stepped_ms_;
            }
            cloud_peak_ = std::max<std::uint64_t>(cloud_peak_, f_.state->cloud_stats->active_events.load());
        }
        if (tests::support::rt_counts().total() != 0) {
            ADD_FAILURE() << "buffers of " << block_ << " frames, phase \"" << phase
                          << "\": " << tests::support::rt_report();
            tests::support::rt_reset();
        }
        EXPECT_TRUE(finite) << phase;
        EXPECT_GT(peak, 0.001f) << phase << ": silent";
    }

private:
    RuntimeFixture f_;
    std::size_t block_;
    std::vector<float> buffer_;
    std::vector<ac::LoadSourceSlot> loads_;
    std::vector<std::unique_ptr<tests::engine::Lockstep>> steps_;
    std::uint64_t rendered_ = 0;
    std::uint64_t stepped_ms_ = 0;
    std::uint64_t cloud_peak_ = 0;
};

class RealTime : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealTime, FullSessionDoesNothingTheRenderThreadMayNot) {
    const std::size_t block = GetParam();
    tests::support::TempDir dir;
    const std::string take = dir.file("take.wav");
    tests::support::rt_reset();
    Session s(block);

    s.send(ac::SetGlobalBpm{120.0f});
    s.send(ac::SetMaxSimultaneousGrains{256});
    s.send(ac::SetCloudCost{3});
    s.send(ac::SetCloudIris{1.0f});
    s.send(ac::SetWindowDuration{2.0f});
    s.send(ac::SetDelayMix{0.2f});
    std::vector<core::MultiSourceSlot> all;
    for (const auto& l : s.loads()) {
        s.send(l);
        all.push_back(multi_source(l));
    }
    s.send(ac::StartMulti{all, false});
    s.started("first start_multi");

    // Loops: the loudest segment of each slot.
    std::vector<float> levels(s.segments(), 0.0f);
    for (std::size_t slot = 0; slot < kSlots; ++slot) levels[slot * kSegmentsPerSlot + 3 * slot] = 0.8f;
    s.send(ac::SetLoopLevels{levels});
    s.play("loops on four slots", 1500);

    // The cloud at full density over every segment, at its cap.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 0.5f + 0.5f * static_cast<float>(i % 7) / 6.0f;
    s.send(ac::SetLoopLevels{levels});
    s.send(ac::SetCloudDensity{1.0f});
    s.send(ac::SetCloudMode{true});
    s.play("cloud at full density", 2000);
    EXPECT_GE(s.cloud_peak(), 150u) << "the cloud never filled";
    s.send(ac::SetCloudDensity{0.3f}); // the rest of the session at a lighter load

    s.send(ac::StartRecording{take});
    s.play("recording", 500);

    auto table = morph_table();
    s.send(ac::SetWindowTable{table});
    for (int k = 0; k < 10; ++k) {
        table->morph.store(static_cast<float>(k) / 9.0f);
        s.play("window table and morph", 100);
    }

    // Rates above 1 make the slots' units oversampled from 2x on.
    s.send(ac::SetLayerRate{1.5f, 1});
    s.send(ac::SetLayerRate{2.0f, 3});
    s.send(ac::SetOversamplingMode{1});
    s.play("oversampling 1x to 2x", 1000);

    // One-shots and a preview on the running engine, as the runtime plays
    // them on the engine of their file.
    auto& engine = *s.fixture().state->engine;
    for (std::size_t k = 0; k < 8; ++k) {
        const auto& seg = engine.segments().ranges[(k * 37) % s.segments()];
        engine.play_segment_once(k % 4, seg.first, seg.second, 0.8f);
        s.play("eight one-shots", 25);
    }
    engine.play_preview(400, 0.3f);
    s.play("a preview", 600);

    // A second start_multi replaces the engine; the recording goes on in it.
    s.new_lockstep();
    s.send(ac::StartMulti{{all[2], all[0], all[1], all[3]}, true});
    s.started("second start_multi");
    s.send(ac::SetLoopLevels{levels});
    s.play("second engine", 1500);

    s.send(ac::StopRecording{});
    s.play("recording stopped", 10000 - s.rendered_ms());
    EXPECT_GE(s.rendered_ms(), 10000u);

    // The take is a whole file, its size fields true (a writer starved by a
    // loaded machine may have lost frames of its 4.8 s).
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 2000; ++i) {
        b = read_bytes(take);
        if (b.size() > 44 && u32_at(b, 40) == b.size() - 44 && !s.fixture().state->recorder_control.recording()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(u32_at(b, 40), b.size() - 44);
    EXPECT_EQ(u32_at(b, 4), b.size() - 8);
    EXPECT_EQ((b.size() - 44) % 6, 0u);
    EXPECT_GT((b.size() - 44) / 6, kScenarioRate);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RealTime, ::testing::Values(64, 256, 1024, 4096),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

} // namespace
