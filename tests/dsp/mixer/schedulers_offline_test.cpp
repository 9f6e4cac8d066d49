// Both schedulers' passes against a real segment mixer over a generated
// corpus: loops, then the cloud, then loops again, one pass of each per
// rendered millisecond. Written to demo/schedulers.wav in the build folder.
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"
#include "dsp/mixer/cloud_scheduler.hpp"
#include "dsp/window/window_table.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"
#include "tests/dsp/mixer/render_fixture.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace dsp::mixer {
namespace {

using testing::kRate;
using testing::Rig;

constexpr std::size_t kSegments = 8;
constexpr std::size_t kSegmentFrames = 12000; // 0.25 s

// Eight decaying tones, two per slot.
std::shared_ptr<core::audio_io::AudioData> eight_tone_corpus() {
    // Pitch rises a fifth of an octave per segment, from 196 Hz to about 517 Hz. Time restarts at
    // zero in each segment: the fade-in is complete after 2.5 ms, where t * 400 reaches 1, and the
    // decay is down to about 0.37 at 0.25 s. The side signal is a quieter tone at 1.5 times the
    // pitch.
    auto a = std::make_shared<core::audio_io::AudioData>();
    for (std::size_t j = 0; j < kSegments; ++j) {
        const double f = 196.0 * std::pow(2.0, static_cast<double>(j) / 5.0);
        for (std::size_t i = 0; i < kSegmentFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double env = std::exp(-4.0 * t) * std::fmin(1.0, t * 400.0);
            a->mid.push_back(static_cast<float>(0.4 * env * std::sin(2 * M_PI * f * t)));
            a->side.push_back(static_cast<float>(0.08 * env * std::sin(2 * M_PI * f * 1.5 * t)));
        }
    }
    a->sample_rate = 48000;
    a->channels = 2;
    return a;
}

// Uses the aliasing constructor with an empty owner: the pointer is usable but owns nothing and
// deletes nothing. The object must outlive every copy, which holds here because the rig is
// declared before the schedulers and so destroyed after them. A weak_ptr made from such a pointer
// counts as expired.
template <class T>
std::shared_ptr<T> borrow(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

TEST(SchedulersOffline, LoopsThenCloudThenLoopsThroughTheMixer) {
    Rig rig(kSegments);
    rig.audio = eight_tone_corpus();
    std::vector<SegmentRange> segments;
    for (std::size_t j = 0; j < kSegments; ++j) segments.push_back({j * kSegmentFrames, (j + 1) * kSegmentFrames});
    std::vector<std::uint8_t> slots;
    for (std::size_t j = 0; j < kSegments; ++j) slots.push_back(static_cast<std::uint8_t>(j / 2));
    std::vector<float> pos_x, radius;
    for (std::size_t j = 0; j < kSegments; ++j) {
        // Position and radius both run from 0 to 1 in steps of 1/7, so the segments cover
        // everything from no radius to the full one.
        pos_x.push_back(static_cast<float>(j) / (kSegments - 1));
        radius.push_back(static_cast<float>(j) / (kSegments - 1));
    }
    // A table of a single Gaussian frame. At the ends x is -2.5 and 2.5, so the window starts and
    // stops at about 0.044, not at zero, and peaks near 1 in the middle.
    auto gauss = window::WindowTable::create({[] {
                     window::Frame f(2048);
                     for (std::size_t i = 0; i < f.size(); ++i) {
                         const float x = (static_cast<float>(i) / 2047.0f - 0.5f) / 0.2f;
                         f[i] = std::exp(-0.5f * x * x);
                     }
                     return f;
                 }()})
                     .value();
    WindowParams window(gauss);
    window.duration.store(0.25f);
    // These cells go into both configs. The test counts on copies of a cell sharing one value,
    // since it goes on storing through rig.shared and the configs after the schedulers are built.
    FlagCell running{true}, pingpong{true}, bpm_align{false};
    F32Cell width{1.0f}, bpm{120.0f};
    F64Cell anchor{0.0};

    CloudSchedulerConfig cloud;
    cloud.grain_sequencer = borrow(rig.grain_bus);
    cloud.cloud_envelope_sequencer = borrow(rig.cloud_envelope);
    cloud.audio = rig.audio;
    cloud.segments = segments;
    cloud.segment_rms.assign(kSegments, 0.2f);
    cloud.segment_pos_x = pos_x;
    cloud.segment_radius = radius;
    cloud.segment_slots = slots;
    cloud.params = rig.shared.segment_params;
    cloud.layer_rates = rig.shared.layer_rates;
    cloud.stereo_width = width;
    cloud.window = window;
    cloud.cloud = rig.shared.cloud;
    cloud.pingpong = pingpong;
    cloud.stats = rig.shared.stats;
    cloud.running = running;
    cloud.cloud_clock = rig.shared.cloud_clock;
    cloud.cloud_env_active = rig.shared.cloud_env_active;
    cloud.bpm_align = bpm_align;
    cloud.global_bpm = bpm;
    cloud.grid_anchor = anchor;
    cloud.source_rate = 48000.0;
    cloud.output_rate = kRate;
    cloud.load_budget = 0.2f;
    CloudScheduler cloud_scheduler(cloud);

    audio_engine::loop_scheduler::LoopSchedulerConfig loop;
    // The loop scheduler gets the receiving end and the test sends nothing. front_tx stays in
    // scope so that the channel is empty, not disconnected.
    auto [front_tx, front_rx] = lib::unbounded<audio_engine::loop_scheduler::FrontEvent>();
    loop.front_events = front_rx;
    // Each slot sequencer is paired with a mutex of its own, so locking one slot does not hold up
    // another.
    for (std::size_t s = 0; s < kSlots; ++s)
        loop.slot_sequencers[s] = {std::make_shared<std::mutex>(), borrow(*rig.slots[s])};
    loop.envelope_sequencer = {std::make_shared<std::mutex>(), borrow(rig.loop_envelope)};
    loop.audio = rig.audio;
    loop.segments = segments;
    loop.segment_params = rig.shared.segment_params;
    loop.segment_pos_x = pos_x;
    loop.segment_radius = radius;
    loop.segment_slots = slots;
    loop.window = window;
    loop.segment_rms.assign(kSegments, 0.2f);
    loop.stats = rig.shared.stats;
    // The same switch the cloud scheduler receives inside its cloud settings, so one store changes
    // the mode for both.
    loop.cloud_enabled = rig.shared.cloud.enabled;
    loop.density = rig.shared.cloud.density;
    loop.iris = rig.shared.cloud.iris;
    loop.pingpong = pingpong;
    loop.bpm_align = bpm_align;
    loop.global_bpm = bpm;
    loop.grid_anchor = anchor;
    loop.running = running;
    loop.loop_clock = rig.shared.loop_clock;
    loop.layer_rates = rig.shared.layer_rates;
    loop.stereo_width = width;
    loop.loop_env_active = rig.shared.loop_env_active;
    loop.source_rate = 48000.0;
    loop.output_rate = kRate;
    audio_engine::loop_scheduler::LoopScheduler loop_scheduler(loop);

    rig.shared.cloud.set_density(0.6f);
    rig.shared.density_gain.store(0.8f);
    const auto& params = rig.shared.segment_params;
    // One millisecond of audio per pass; the levels move like a cursor
    // sweeping the map.
    std::vector<double> out;
    // Sums of squares per phase. Despite its name, frames counts the values in each block, so the
    // quotient below is a mean square per value.
    std::array<double, 3> energy{};
    std::array<std::size_t, 3> frames{};
    const std::size_t total_ms = 9000;
    for (std::size_t ms = 0; ms < total_ms; ++ms) {
        const int phase = ms < 3000 ? 0 : (ms < 6000 ? 1 : 2);
        // The switch and both resets are stored before this millisecond's passes, so neither
        // scheduler runs a pass in the new mode without its reset pending.
        if (ms == 3000) {
            rig.shared.cloud.enabled.store(true);
            cloud.cloud_reset.store(true);
            loop.loop_reset.store(true);
        }
        if (ms == 6000) {
            rig.shared.cloud.enabled.store(false);
            cloud.cloud_reset.store(true);
            loop.loop_reset.store(true);
        }
        if (ms % 250 == 0) {
            const double t = static_cast<double>(ms) / 1000.0;
            for (std::size_t j = 0; j < kSegments; ++j) {
                // The sweep's place runs from 0 to 8 and wraps; a level falls to zero 2.5 segments
                // away. At 1000 ms the place is 5.6, so segment 6 gets 0.84, segment 5 gets 0.76
                // and segment 3 gets 0.
                const double d = std::fabs(std::fmod(t * 0.7, 1.0) * kSegments - static_cast<double>(j));
                params.set_level(j, static_cast<float>(std::fmax(0.0, 1.0 - d / 2.5)));
                params.set_pan(j, static_cast<float>(j) / (kSegments - 1) * 1.6f - 0.8f);
            }
            rig.shared.layer_rates[1].store(ms % 1000 < 500 ? 1.0f : 1.5f);
        }
        // Both passes come before the render, so what they queue can sound in the same
        // millisecond. 48 frames are 1 ms at 48 kHz. Swapping the passes or changing the step can
        // move the recorded output.
        cloud_scheduler.pass();
        loop_scheduler.pass();
        const auto block = rig.render(48, 48);
        for (float v : block) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 4.0f);
            // Energy is taken at full level, while the fixture and the WAV file hold half of it.
            energy[phase] += static_cast<double>(v) * v;
            out.push_back(0.5 * v);
        }
        frames[phase] += block.size();
    }
    // A mean square of 1e-4 is an RMS level of 0.01; a phase whose scheduler stayed silent would
    // fall below it.
    for (int p = 0; p < 3; ++p) EXPECT_GT(energy[p] / static_cast<double>(frames[p]), 1e-4) << p;
    // Lost events could still leave enough energy to pass the check above, so the sequencers' drop
    // counts are checked as well.
    EXPECT_EQ(rig.grain_bus.dropped(), 0u);
    EXPECT_EQ(rig.cloud_envelope.dropped(), 0u);
    for (auto& s : rig.slots) EXPECT_EQ(s->dropped(), 0u);
    EXPECT_EQ(rig.loop_envelope.dropped(), 0u);
    // The flags must match the mode chosen at 6000 ms: loops running, cloud gone.
    EXPECT_TRUE(rig.shared.loop_env_active.load());
    EXPECT_FALSE(rig.shared.cloud_env_active.load());
    // A fatal failure inside this helper returns only from the helper, so the WAV file is still
    // written and a changed output can be listened to.
    testing::expect_matches_fixture("schedulers", out);

    // The path is relative to the working directory; a folder that already exists is no error.
    std::filesystem::create_directories("demo");
    tests::support::write_file("demo/schedulers.wav", tests::support::make_wav({48000, 2, 16, false, false}, out));
}

} // namespace
} // namespace dsp::mixer
