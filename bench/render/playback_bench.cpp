// Cost of the playback core: the segment mixer with a cloud of grains and
// their envelopes plus a loop on each slot bus (two through the 2x
// oversampler), rendered with the master chain in 256-frame buffers.
// Counters give the median and worst buffer as a fraction of its real-time
// duration (thread CPU time, so preemption by other processes is left out).
#include "audio_engine/stream/stream.hpp"
#include "dsp/graph/oversampler.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/window/window_table.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace {

using namespace dsp;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

window::WindowTableShare gaussian_table() {
    window::Frame f(2048);
    for (std::size_t i = 0; i < f.size(); ++i) {
        const float x = (static_cast<float>(i) / 2047.0f - 0.5f) / 0.18f;
        f[i] = std::exp(-0.5f * x * x);
    }
    return window::WindowTable::create({f}).value();
}

void BM_PlaybackCore(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const std::size_t frames = 256;
    mixer::testing::Rig rig(16, rate);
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
    const auto table = gaussian_table();

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<double> voice_end(grains, 0.0);
    auto spawn = [&](std::size_t v, double now) {
        const float dur = 0.02f + 0.48f * u(rng);
        mixer::SegmentGrainParams p;
        p.audio = rig.audio;
        p.start = static_cast<std::uint64_t>(u(rng) * 48000 * 18);
        p.end = p.start + 48000;
        p.pan = 2 * u(rng) - 1;
        p.level = 0.05f;
        p.rate = 0.5f + 1.5f * u(rng);
        p.output_rate = static_cast<float>(rate);
        p.reverse = v % 4 == 0;
        auto env = std::make_unique<mixer::GrainEnvelope>();
        env->table = table;
        env->duration = dur;
        env->sample_rate = static_cast<float>(rate);
        rig.grain_bus.push(now, now + dur, graph::Fade::Smooth, 0.002, 0.002,
                           std::make_unique<mixer::SegmentGrain>(std::move(p)));
        rig.cloud_envelope.push(now, now + dur, graph::Fade::Smooth, 0.002, 0.002, std::move(env));
        voice_end[v] = now + dur;
    };
    for (std::size_t v = 0; v < grains; ++v) spawn(v, 0.0);
    for (std::size_t s = 0; s < mixer::kSlots; ++s) {
        auto g = rig.grain(48000 * s, 48000 * s + 48000 * 10);
        rig.slots[s]->push(0.0, 1e9, graph::Fade::Smooth, 0.005, 0.005, std::move(g));
    }
    rig.shared.layer_rates[0].store(1.5f);
    rig.shared.layer_rates[1].store(1.5f);

    audio_engine::stream::StreamSetup setup;
    setup.config = {2, static_cast<std::uint32_t>(rate), frames};
    setup.device_channels = 2;
    setup.mixer = std::move(rig.mixer);
    setup.running = std::make_shared<std::atomic<bool>>(true);
    setup.delay_time = graph::Shared(0.3f);
    setup.limiter_mix = graph::Shared(1.0f);
    setup.delay_tone = graph::Shared(0.5f);
    setup.delay_feedback = graph::Shared(0.4f);
    setup.delay_mix = graph::Shared(0.2f);
    auto made = audio_engine::stream::make_render_state(setup);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& render_state = *made.value();
    std::vector<float> buffer(frames * 2);
    std::vector<double> cpu;
    const std::size_t buffers = static_cast<std::size_t>(10.0 * rate / frames);  // 10 s of audio
    cpu.reserve(buffers);
    for (auto _ : state) {
        cpu.clear();
        for (std::size_t b = 0; b < buffers; ++b) {
            const double c0 = thread_cpu_seconds();
            render_state.render<platform::audio::SampleFormat::F32>(
                {buffer.data(), buffer.size(), platform::audio::SampleFormat::F32});
            cpu.push_back(thread_cpu_seconds() - c0);
            benchmark::DoNotOptimize(buffer.data());
            // Scheduler work, off the render path: restart grains that ended.
            const double now = static_cast<double>((b + 1) * frames) / rate;
            for (std::size_t v = 0; v < grains; ++v)
                if (voice_end[v] <= now) spawn(v, now);
            rig.grain_bus.collect();
            rig.cloud_envelope.collect();
        }
    }
    const double period = static_cast<double>(frames) / rate;
    double total = 0;
    for (double c : cpu) total += c;
    std::sort(cpu.begin(), cpu.end());
    state.counters["realtime_fraction"] = total / (10.0);
    state.counters["median_buffer_rt"] = cpu[cpu.size() / 2] / period;
    state.counters["worst_buffer_rt"] = cpu.back() / period;
    state.counters["dropped"] = static_cast<double>(rig.grain_bus.dropped());
}
BENCHMARK(BM_PlaybackCore)
    ->ArgsProduct({{45, 128, 200, 256}, {48000, 96000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
