// Cost of the playback core: the segment mixer with a cloud of grains and
// their envelopes plus a loop on each slot bus (two through the 2x
// oversampler), rendered with the master chain in 256-frame buffers.
// Counters give the median and worst buffer as a fraction of its real-time
// duration (thread CPU time, so preemption by other processes is left out).
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"
#include "audio_engine/stream/stream.hpp"
#include "dsp/mixer/cloud_scheduler.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/graph/oversampler.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/window/window_table.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"

#include "reference_grains.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace dsp;

// Counts time this thread spends running, not work done on other threads. Callers use the
// difference of two readings.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Builds the 2048-point window used by the benchmarks here. The bell is centred between entries
// 1023 and 1024 with a width of 0.18 of the table, so it does not fall to zero at the edges: there
// x is about -2.78 and 2.78, which gives a value near 0.021.
window::WindowTableShare gaussian_table() {
    window::Frame f(2048);
    for (std::size_t i = 0; i < f.size(); ++i) {
        const float x = (static_cast<float>(i) / 2047.0f - 0.5f) / 0.18f;
        f[i] = std::exp(-0.5f * x * x);
    }
    return window::WindowTable::create({f}).value();
}

// The playback core with `grains` grains sounding at all times (each one
// respawned when it ends) over four slot loops, two of them oversampled.
class PlaybackCore {
public:
    static constexpr std::size_t kFrames = 256;

    // `cloud_fades`: envelopes fade over half their grain, as the cloud
    // pushes them with its default window; otherwise 2 ms.
    PlaybackCore(std::size_t grains, double rate, bool cloud_fades = false)
        : grains_(grains),
          rate_(rate),
          cloud_fades_(cloud_fades),
          rig_(std::make_unique<mixer::testing::Rig>(16, rate)),
          table_(gaussian_table()),
          voice_end_(grains, 0.0) {
        auto& rig = *rig_;
        rig.audio = mixer::testing::noise_source(48000 * 20);
        // Two slots play fast through the oversampler.
        for (std::size_t s = 0; s < 2; ++s)
            rig.effects[s]->set(graph::Fade::Linear, 0.0, [&] {
                auto os = std::make_unique<graph::Oversampler2x>(std::make_unique<graph::Pass>(2));
                os->set_sample_rate(rate);
                os->allocate();
                return os;
            }());
        rig.shared.cloud.enabled.store(true);
        rig.shared.cloud_env_active.store(true);
        for (std::size_t v = 0; v < grains; ++v) spawn(v, 0.0);
        for (std::size_t s = 0; s < mixer::kSlots; ++s) {
            auto g = rig.grain(48000 * s, 48000 * s + 48000 * 10);
            rig.slots[s]->push(0.0, 1e9, graph::Fade::Smooth, 0.005, 0.005, std::move(g));
        }
        rig.shared.layer_rates[0].store(1.5f);
        rig.shared.layer_rates[1].store(1.5f);

        audio_engine::stream::StreamSetup setup;
        setup.config = {2, static_cast<std::uint32_t>(rate), kFrames};
        setup.device_channels = 2;
        // The mixer moves into the render state, while the rig stays alive in rig_ because spawn()
        // and run() still push to and collect from its buses.
        setup.mixer = std::move(rig.mixer);
        setup.running = std::make_shared<std::atomic<bool>>(true);
        setup.delay_time = graph::Shared(0.3f);
        setup.limiter_mix = graph::Shared(1.0f);
        setup.delay_tone = graph::Shared(0.5f);
        setup.delay_feedback = graph::Shared(0.4f);
        setup.delay_mix = graph::Shared(0.2f);
        // A constructor cannot return the failure, so it is kept in error_. Callers must check
        // error() before run(), which dereferences render_state_ and would find it null.
        auto made = audio_engine::stream::make_render_state(setup);
        if (made) {
            render_state_ = std::move(made.value());
        } else {
            error_ = made.error();
        }
    }

    const std::string& error() const { return error_; }
    std::uint64_t dropped() const { return rig_->grain_bus.dropped(); }

    // Renders `seconds` of audio; the thread CPU time of each buffer's render
    // goes into `cpu`. The respawns happen between buffers, off the clock.
    void run(double seconds, std::vector<double>& cpu) {
        std::vector<float> buffer(kFrames * 2);
        // Rounds down to whole buffers: 10 s at 48 kHz gives 1875, and 5 s gives 937 from 937.5.
        const auto buffers = static_cast<std::size_t>(seconds * rate_ / kFrames);
        for (std::size_t b = 0; b < buffers; ++b) {
            const double c0 = thread_cpu_seconds();
            render_state_->render<platform::audio::SampleFormat::F32>(
                {buffer.data(), buffer.size(), platform::audio::SampleFormat::F32});
            cpu.push_back(thread_cpu_seconds() - c0);
            benchmark::DoNotOptimize(buffer.data());
            rendered_ += kFrames;
            // Stream time comes from the frames rendered, not from a wall clock, so the respawn
            // pattern is the same on a slow and a fast machine. rendered_ carries over between
            // calls to run().
            const double now = static_cast<double>(rendered_) / rate_;
            // Ends are checked once per buffer, so a voice that runs out inside one stays silent
            // until the next starts, a gap of at most 256 frames.
            for (std::size_t v = 0; v < grains_; ++v)
                if (voice_end_[v] <= now) spawn(v, now);
            rig_->grain_bus.collect();
            rig_->cloud_envelope.collect();
        }
    }

private:
    // Starts a new random grain for voice v at stream time now. The grain and its envelope go to
    // separate buses and must carry the same start and end, or the envelope would no longer line
    // up with its grain.
    void spawn(std::size_t v, double now) {
        auto& rig = *rig_;
        const float dur = 0.02f + 0.48f * u_(rng_);
        mixer::SegmentGrainParams p;
        p.audio = rig.audio;
        // The start lies within the first 18 s and the segment lasts 1 s, so it ends by 19 s of
        // the 20 s source. One second also covers the greediest grain: 0.5 s at rate 2 reads 1 s.
        p.start = static_cast<std::uint64_t>(u_(rng_) * 48000 * 18);
        p.end = p.start + 48000;
        p.pan = 2 * u_(rng_) - 1;
        p.level = 0.05f;
        p.rate = 0.5f + 1.5f * u_(rng_);
        p.output_rate = static_cast<float>(rate_);
        p.reverse = v % 4 == 0;
        auto env = std::make_unique<mixer::GrainEnvelope>();
        env->table = table_;
        env->duration = dur;
        env->sample_rate = static_cast<float>(rate_);
        rig.grain_bus.push(now, now + dur, graph::Fade::Smooth, 0.002, 0.002,
                           std::make_unique<mixer::SegmentGrain>(std::move(p)));
        // With cloud fades the two ramps meet in the middle: a 0.1 s grain fades in for 50 ms and
        // out for 50 ms with no flat part. Otherwise the 2 ms fades leave even the shortest 20 ms
        // grain 16 ms of sustain.
        const double env_fade = cloud_fades_ ? dur / 2.0 : 0.002;
        rig.cloud_envelope.push(now, now + dur, graph::Fade::Smooth, env_fade, env_fade, std::move(env));
        // Must equal the end pushed to both buses, since run() respawns the voice from this value.
        voice_end_[v] = now + dur;
    }

    std::size_t grains_;
    double rate_;
    bool cloud_fades_;
    // Declared before render_state_, so it is destroyed after it and the buses outlast the
    // renderer that was built from the rig's mixer.
    std::unique_ptr<mixer::testing::Rig> rig_;
    window::WindowTableShare table_;
    std::vector<double> voice_end_;
    std::mt19937 rng_{3};
    std::uniform_real_distribution<float> u_{0.0f, 1.0f};
    std::unique_ptr<audio_engine::stream::RenderState> render_state_;
    std::string error_;
    std::uint64_t rendered_ = 0;
};

void BM_PlaybackCore(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    PlaybackCore core(grains, rate);
    if (!core.error().empty()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    const double period = static_cast<double>(PlaybackCore::kFrames) / rate;
    std::vector<double> cpu;
    cpu.reserve(static_cast<std::size_t>(10.0 / period) + 1);
    for (auto _ : state) {
        // run() appends, so without the clear a second iteration would mix its buffers with the
        // first's while the total is still divided by 10 s.
        cpu.clear();
        core.run(10.0, cpu); // 10 s of audio
    }
    double total = 0;
    for (double c : cpu) total += c;
    std::sort(cpu.begin(), cpu.end());
    state.counters["realtime_fraction"] = total / (10.0);
    // Needs the sort above. With 1875 buffers this is entry 937, the exact middle; with an even
    // count it is the upper of the two middle ones.
    state.counters["median_buffer_rt"] = cpu[cpu.size() / 2] / period;
    state.counters["worst_buffer_rt"] = cpu.back() / period;
    state.counters["dropped"] = static_cast<double>(core.dropped());
}
BENCHMARK(BM_PlaybackCore)
    ->ArgsProduct({{45, 128, 200, 256}, {48000, 96000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The reference renderer with the same voices: `grains` grains sounding at
// all times, 20-500 ms long, rate 0.5-2, over a 20 s noise source.
class ReferenceCloud {
public:
    ReferenceCloud(std::size_t grains, double rate) : rate_(rate) {
        source_ = mixer::testing::noise_source(48000 * 20)->mid;
        window_.resize(2049);
        for (std::size_t i = 0; i < 2048; ++i) {
            const float x = (static_cast<float>(i) / 2047.0f - 0.5f) / 0.18f;
            window_[i] = std::exp(-0.5f * x * x);
        }
        // render() scales the phase by the table size minus one, here 2048, and reads two
        // neighbouring entries. The extra entry gives a lookup between 2047 and 2048 its
        // right-hand neighbour.
        window_[2048] = window_[2047];
        voices_.resize(grains);
        for (auto& g : voices_) spawn(g);
    }

    void run(double seconds, std::vector<double>& cpu) {
        std::vector<float> l(PlaybackCore::kFrames), r(PlaybackCore::kFrames);
        const auto buffers = static_cast<std::size_t>(seconds * rate_ / PlaybackCore::kFrames);
        for (std::size_t b = 0; b < buffers; ++b) {
            const double c0 = thread_cpu_seconds();
            // render() adds to what is in the buffers, so they are zeroed first; the clearing is
            // part of the timed cost.
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            ::bench::reference::render(source_, window_, voices_, l.data(), r.data(), l.size());
            cpu.push_back(thread_cpu_seconds() - c0);
            benchmark::DoNotOptimize(l.data());
            benchmark::DoNotOptimize(r.data());
            for (auto& g : voices_)
                if (g.frames_left == 0) spawn(g);
        }
    }

private:
    // Draws duration, pan, position and rate in that order, while the core draws the start before
    // the pan. The two clouds therefore agree in their ranges, not voice by voice.
    void spawn(::bench::reference::Grain& g) {
        const float dur = 0.02f + 0.48f * u_(rng_);
        const auto frames = static_cast<std::uint64_t>(static_cast<double>(dur) * rate_);
        // Maps a pan of -1..1 to an angle of 0..pi/2 for equal-power gains: a centred grain has
        // pi/4 and gets 0.05 * 0.707 = 0.035 on both sides.
        const float a = (2 * u_(rng_) - 1 + 1.0f) * static_cast<float>(M_PI) / 4.0f;
        // Since render() does no edge handling, the furthest read has to fit by construction: a
        // start within the first 864,000 samples plus 48,000 for 0.5 s at rate 2 stays short of
        // the 960,000 in the source.
        g.position = static_cast<double>(u_(rng_) * 48000 * 18);
        // Source samples per output frame: at 96 kHz the 48 kHz source advances by 0.5 at rate 1,
        // so pitch does not depend on the output rate.
        g.step = 48000.0 / rate_ * (0.5 + 1.5 * static_cast<double>(u_(rng_)));
        g.phase = 0.0f;
        g.phase_step = 1.0f / static_cast<float>(frames + 1);
        g.left = 0.05f * std::cos(a);
        g.right = 0.05f * std::sin(a);
        g.frames_left = frames;
    }

    double rate_;
    std::vector<float> source_;
    std::vector<float> window_;
    std::vector<::bench::reference::Grain> voices_;
    std::mt19937 rng_{3};
    std::uniform_real_distribution<float> u_{0.0f, 1.0f};
};

// Cost per grain-sample: the slope of the render time from 45 to 256 grains
// at 48 kHz, for the playback core and for the reference renderer, measured
// in alternating rounds (best of each) so drift in the machine's speed
// touches both alike. Tarvix's figure, the reference's and their ratio.
// Argument 1: envelopes with the cloud's long fades instead of 2 ms ones.
void BM_GrainCost(benchmark::State& state) {
    const bool cloud_fades = state.range(0) != 0;
    constexpr double kRate = 48000.0;
    // Costs that do not grow with the grain count, such as the loops and the master chain, cancel
    // when the two totals are subtracted.
    constexpr std::size_t kFew = 45, kMany = 256;
    constexpr double kSeconds = 5.0;
    constexpr int kRounds = 5;
    auto total = [](const std::vector<double>& cpu) {
        double t = 0.0;
        for (double c : cpu) t += c;
        return t;
    };
    // Index 0 is the core and 1 the reference with few grains, 2 and 3 the same with many; k steps
    // by 2 to move between the pairs. The large start value lets the first round replace it.
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> cpu;
            int k = 0;
            for (std::size_t grains : {kFew, kMany}) {
                PlaybackCore core(grains, kRate, cloud_fades);
                if (!core.error().empty()) {
                    state.SkipWithError(core.error().c_str());
                    return;
                }
                cpu.clear();
                core.run(kSeconds, cpu);
                best[k] = std::min(best[k], total(cpu));
                ReferenceCloud reference(grains, kRate);
                cpu.clear();
                reference.run(kSeconds, cpu);
                best[k + 1] = std::min(best[k + 1], total(cpu));
                k += 2;
            }
        }
    }
    // 211 grains * 5 s * 48,000 = 50.64 million grain-samples, so a gap of 0.5064 s between the
    // two totals reads as 10 ns each.
    const double grain_samples = static_cast<double>(kMany - kFew) * kSeconds * kRate;
    const double tarvix = (best[2] - best[0]) / grain_samples * 1e9;
    const double reference = (best[3] - best[1]) / grain_samples * 1e9;
    state.counters["tarvix_ns_per_grain_sample"] = tarvix;
    state.counters["reference_ns_per_grain_sample"] = reference;
    state.counters["ratio"] = tarvix / reference;
}
BENCHMARK(BM_GrainCost)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Times building the matcher over equal, adjoining 4800-sample segments. The noise and the ranges
// are made once outside the loop; 10,000 segments need 48 million samples.
void BM_ConcatMatcherBuild(benchmark::State& state) {
    const auto segments = static_cast<std::size_t>(state.range(0));
    const auto audio = mixer::testing::noise_source(segments * 4800);
    std::vector<mixer::SegmentRange> ranges;
    for (std::size_t j = 0; j < segments; ++j) ranges.push_back({j * 4800, j * 4800 + 4800});
    for (auto _ : state) {
        mixer::ConcatMatcher m(audio->mid, ranges);
        benchmark::DoNotOptimize(m.size());
    }
}
BENCHMARK(BM_ConcatMatcherBuild)->Arg(10000)->Unit(benchmark::kMillisecond);

// Scheduler passes, timed one by one (wall clock) and given as a fraction
// of the 1 ms pass period. Segments of 0.1 s over a noise source.
struct CloudBench {
    // The sequencers come before their render halves because the initialisers below call
    // take_render() on them, and members are initialised in declaration order.
    std::shared_ptr<graph::Sequencer> grains = std::make_shared<graph::Sequencer>(2);
    std::shared_ptr<graph::Sequencer> envelopes = std::make_shared<graph::Sequencer>(1);
    std::unique_ptr<graph::SequencerRender> grain_render = grains->take_render();
    std::unique_ptr<graph::SequencerRender> envelope_render = envelopes->take_render();
    mixer::CloudSchedulerConfig config;

    CloudBench(std::size_t n, float rms) {
        config.grain_sequencer = grains;
        config.cloud_envelope_sequencer = envelopes;
        config.audio = mixer::testing::noise_source(n * 4800);
        for (std::size_t i = 0; i < n; ++i) config.segments.push_back({i * 4800, (i + 1) * 4800});
        config.segment_rms.assign(n, rms);
        config.segment_pos_x.assign(n, 0.5f);
        config.segment_radius.assign(n, 0.5f);
        for (std::size_t i = 0; i < n; ++i) config.segment_slots.push_back(static_cast<std::uint8_t>(i % 4));
        config.params = mixer::SegmentParams(n);
        config.stats = std::make_shared<mixer::CloudStats>();
        config.cloud.enabled.store(true);
        config.window = mixer::WindowParams(gaussian_table());
    }
    void levels(float v) {
        for (std::size_t i = 0; i < config.params.size(); ++i) config.params.set_level(i, v);
    }
    // Drops every event so the queues have room again.
    void clear() {
        // A frame is rendered on both buses between reset and collect, so the render halves can
        // act on the reset before anything is collected. The output is thrown away.
        grains->reset();
        envelopes->reset();
        float l[1], r[1], e[1];
        float* g[2] = {l, r};
        float* m[1] = {e};
        grain_render->process(1, nullptr, g);
        envelope_render->process(1, nullptr, m);
        grains->collect();
        envelopes->collect();
    }
};

template <class F>
double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts the caller's vector in place and needs at least one entry. Dividing by 0.001 s turns a
// pass of 0.25 ms into 0.25 of the period.
void report(benchmark::State& state, std::vector<double>& seconds) {
    std::sort(seconds.begin(), seconds.end());
    double total = 0;
    for (double s : seconds) total += s;
    state.counters["mean_period"] = total / static_cast<double>(seconds.size()) / 0.001;
    state.counters["median_period"] = seconds[seconds.size() / 2] / 0.001;
    state.counters["worst_period"] = seconds.back() / 0.001;
}

// 0: every segment audible, nothing due (all due times beyond the
// look-ahead); 1: every pass schedules its full budget of 512 grains;
// 2: the first pass after 60 s in which every segment was silent.
void BM_CloudPass(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    std::vector<double> seconds;
    if (mode == 2) {
        for (auto _ : state) {
            // A scheduler meets its first pass after the silence just once, so each iteration
            // builds a new one with the library's timer stopped.
            state.PauseTiming();
            CloudBench b(n, 0.0f);
            mixer::CloudScheduler s(b.config);
            s.pass(); // starts the cloud with every segment silent
            // Clock and levels both change before the next pass, so the timed pass is the one that
            // finds 60 s gone and the segments audible. The writes go through b.config after the
            // scheduler was built from it and rely on the two sharing that state.
            b.config.cloud_clock.store(60.0);
            b.levels(1.0f);
            state.ResumeTiming();
            seconds.push_back(timed([&] { s.pass(); }));
            state.PauseTiming();
            state.counters["dropped"] = static_cast<double>(s.pass_dropped());
            state.ResumeTiming();
        }
        report(state, seconds);
        return;
    }
    // Load 0 in the saturated case, so the cap leaves the budget to decide.
    CloudBench b(n, mode == 1 ? 0.0f : 1.0f);
    b.levels(1.0f);
    mixer::CloudScheduler s(b.config);
    s.pass();
    double clock = 0.0;
    for (auto _ : state) {
        if (mode == 1) {
            // Runs inside the loop but outside timed(), so the period counters leave the clearing
            // out while the library's own time includes it.
            b.clear();
            clock += 0.1; // every segment due again
            b.config.cloud_clock.store(clock);
        }
        seconds.push_back(timed([&] { s.pass(); }));
        benchmark::DoNotOptimize(s.pass_scheduled());
    }
    state.counters["scheduled_per_pass"] = static_cast<double>(s.pass_scheduled());
    report(state, seconds);
}
BENCHMARK(BM_CloudPass)->ArgsProduct({{10, 1000, 10000}, {0, 1}})->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloudPass)->ArgsProduct({{10, 1000, 10000}, {2}})->Iterations(5)->Unit(benchmark::kMillisecond);

// A loop pass over 10,000 segments in four slots, four of them audible,
// while the loops repeat; 1 ms of the buses is rendered between passes.
void BM_LoopPass(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    namespace ls = audio_engine::loop_scheduler;
    ls::LoopSchedulerConfig config;
    std::array<std::unique_ptr<graph::SequencerRender>, mixer::kSlots> renders;
    for (std::size_t s = 0; s < mixer::kSlots; ++s) {
        auto seq = std::make_shared<graph::Sequencer>(2);
        renders[s] = seq->take_render();
        renders[s]->set_sample_rate(48000.0);
        config.slot_sequencers[s] = {std::make_shared<std::mutex>(), seq};
    }
    auto env = std::make_shared<graph::Sequencer>(1);
    auto env_render = env->take_render();
    env_render->set_sample_rate(48000.0);
    config.envelope_sequencer = {std::make_shared<std::mutex>(), env};
    auto [tx, rx] = lib::unbounded<ls::FrontEvent>();
    config.front_events = rx;
    config.audio = mixer::testing::noise_source(n * 4800);
    for (std::size_t i = 0; i < n; ++i) config.segments.push_back({i * 4800, (i + 1) * 4800});
    config.segment_params = mixer::SegmentParams(n);
    config.segment_pos_x.assign(n, 0.5f);
    config.segment_radius.assign(n, 0.5f);
    for (std::size_t i = 0; i < n; ++i) config.segment_slots.push_back(static_cast<std::uint8_t>(i % 4));
    config.segment_rms.assign(n, 1.0f);
    config.stats = std::make_shared<mixer::CloudStats>();
    config.window = mixer::WindowParams(gaussian_table());
    // The four neighbours fall in different slots: with n = 10,000 they are segments 5000 to 5003,
    // in slots 0 to 3, which gives one loop per slot.
    for (std::size_t i = 0; i < 4; ++i) config.segment_params.set_level(n / 2 + i, 0.8f);
    ls::LoopScheduler scheduler(config);
    std::vector<double> seconds;
    // 48 frames are 1 ms at 48 kHz, the same step the loop clock takes below, so the buses and the
    // scheduler advance together.
    float l[48], r[48], e[48];
    float* g[2] = {l, r};
    float* m[1] = {e};
    for (auto _ : state) {
        for (auto& rr : renders) rr->process(48, nullptr, g);
        env_render->process(48, nullptr, m);
        config.loop_clock.store(config.loop_clock.load() + 0.001);
        seconds.push_back(timed([&] { scheduler.pass(); }));
    }
    report(state, seconds);
}
BENCHMARK(BM_LoopPass)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
