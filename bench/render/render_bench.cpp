// Cost of the render path. The master chain benchmark reports the median and
// worst device buffer as a fraction of that buffer's real-time duration.
#include "audio_engine/stream/master_chain.hpp"
#include "audio_engine/stream/stream.hpp"
#include "audio_engine/stride_delay/stride_delay.hpp"
#include "dsp/graph/limiter.hpp"
#include "dsp/graph/oversampler.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/slot.hpp"
#include "tests/support/voice_mixer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace dsp::graph;
using tests::support::VoiceMixer;

namespace {

// A sine oscillator without inputs that writes the same sample to both channels, a cheap voice for
// loading a sequencer.
class Tone final : public Unit {
public:
    Tone(double rate, float freq, float amp) : step_(2.0f * std::numbers::pi_v<float> * freq / rate), amp_(amp) {}
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    void tick(const float*, float* out) override {
        out[0] = out[1] = amp_ * std::sin(phase_);
        phase_ += step_;
        // Wraps at 2 pi, as a float phase left to grow would lose precision. One subtraction is
        // enough while a step is under a full turn; 770 Hz at 48 kHz steps by about 0.1.
        if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
    }

private:
    float phase_ = 0.0f;
    float step_;
    float amp_;
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Feeds 32 long-lasting tones and an oversampled slot to the master chain, one 512-frame buffer
// per iteration. The counters come from the recorded times, the item rate from the iteration
// count.
void BM_MasterChain(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::size_t frames = 512;
    Sequencer seq(2, SequencerConfig{2048, 2048});
    seq.set_sample_rate(rate);
    for (int i = 0; i < 32; ++i) {
        seq.push(0.0, 1e9, Fade::Smooth, 0.01, 0.01, std::make_unique<Tone>(rate, 110.0f * (1 + i % 7), 0.05f));
    }
    Slot slot(2, 2, std::make_unique<Oversampler2x>(std::make_unique<Pass>(2)));
    auto mixer = std::make_unique<VoiceMixer>(seq.take_render(), slot.take_render());
    mixer->set_sample_rate(rate);

    audio_engine::stream::StreamSetup setup;
    setup.config = {2, rate, frames};
    setup.device_channels = 2;
    setup.mixer = std::move(mixer);
    setup.running = std::make_shared<std::atomic<bool>>(true);
    setup.delay_time = Shared(0.3f);
    setup.limiter_mix = Shared(1.0f);
    setup.delay_tone = Shared(0.5f);
    setup.delay_feedback = Shared(0.5f);
    setup.delay_mix = Shared(0.3f);
    setup.block_capacity = 8192;
    auto made = audio_engine::stream::make_render_state(setup);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& render_state = *made.value();
    std::vector<float> buffer(frames * 2);
    // Wall time shows preemption by other processes too; thread CPU time is
    // the render path's own cost.
    std::vector<double> times, cpu_times;
    times.reserve(1 << 16);
    cpu_times.reserve(1 << 16);
    std::uint64_t block = 0;
    for (auto _ : state) {
        // Every 64th buffer flips the target: 64 % 128 is not zero and picks 0.25, 128 % 128 is
        // zero and picks 0.3. Setting it on setup after the render state was made relies on the
        // two sharing the value.
        if (++block % 64 == 0) setup.delay_time.set(block % 128 ? 0.25f : 0.3f); // keep the strides busy
        // The CPU clock is read outside the wall-clock pair, so its own cost does not add to the
        // wall time; the CPU figure takes in the steady-clock reads instead.
        const double c0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        render_state.render<platform::audio::SampleFormat::F32>(
            {buffer.data(), buffer.size(), platform::audio::SampleFormat::F32});
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = thread_cpu_seconds();
        benchmark::DoNotOptimize(buffer.data());
        // Recording stops when the reserved space is full, so push_back never reallocates in the
        // middle of the run. 65,536 buffers of 512 frames at 48 kHz are about 699 s of audio.
        if (times.size() < times.capacity()) {
            times.push_back(std::chrono::duration<double>(t1 - t0).count());
            cpu_times.push_back(c1 - c0);
        }
    }
    // 512 frames last 10.67 ms at 48 kHz, so a 1 ms render reads as about 0.094.
    const double period = static_cast<double>(frames) / rate;
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    if (!times.empty()) {
        state.counters["median_rt"] = times[times.size() / 2] / period;
        state.counters["worst_rt"] = times.back() / period;
        state.counters["median_cpu_rt"] = cpu_times[cpu_times.size() / 2] / period;
        state.counters["worst_cpu_rt"] = cpu_times.back() / period;
    }
    // Items are frames, so the reported rate divided by the sample rate is the speed relative to
    // real time.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_MasterChain)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

// Shows how a sequencer's cost grows with the voice count, rendering one kMaxBlock block per
// iteration.
void BM_SequencerVoices(benchmark::State& state) {
    const double rate = 48000;
    const auto voices = static_cast<int>(state.range(0));
    // Sized from the voice count with 16 to spare, because all voices are pushed before the first
    // block is rendered.
    Sequencer seq(2, SequencerConfig{static_cast<std::size_t>(voices) + 16, static_cast<std::size_t>(voices) + 16});
    seq.set_sample_rate(rate);
    for (int i = 0; i < voices; ++i) {
        // Staggered, so fades and sustains are both in play.
        seq.push(0.0005 * i, 1e9, Fade::Smooth, 0.05, 0.01, std::make_unique<Tone>(rate, 100.0f + i, 0.01f));
    }
    auto render = seq.take_render();
    std::array<std::array<float, kMaxBlock>, 2> out{};
    float* ptrs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        render->process(kMaxBlock, nullptr, ptrs);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMaxBlock));
}
BENCHMARK(BM_SequencerVoices)->Arg(16)->Arg(128)->Arg(512);

// Times a stereo unit on a fixed block of noise. make() runs before the timed loop, so
// construction is left out, and the same block is fed in again every iteration while the unit
// lives on.
template <class MakeUnit>
void run_stereo(benchmark::State& state, MakeUnit make) {
    auto unit = make();
    std::vector<float> l(kMaxBlock), r(kMaxBlock), ol(kMaxBlock), orr(kMaxBlock);
    std::mt19937 rng(1);
    // Samples span -2..2, beyond the nominal full scale of 1, which gives a limiter peaks to act
    // on; the fixed seed makes the noise repeatable.
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (std::size_t k = 0; k < kMaxBlock; ++k) l[k] = d(rng), r[k] = d(rng);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    for (auto _ : state) {
        unit->process(kMaxBlock, in, out);
        benchmark::DoNotOptimize(ol.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMaxBlock));
}

void BM_Limiter(benchmark::State& state) {
    run_stereo(state, [] { return std::make_unique<StereoLimiter>(0.002f, 0.08f, 48000.0); });
}
BENCHMARK(BM_Limiter);

void BM_Oversampler(benchmark::State& state) {
    run_stereo(state, [] {
        auto os = std::make_unique<Oversampler2x>(std::make_unique<Pass>(2));
        // Set inside the factory, because run_stereo() does no set-up of its own before it calls
        // process().
        os->set_sample_rate(48000.0);
        return os;
    });
}
BENCHMARK(BM_Oversampler);

void BM_StrideDelay(benchmark::State& state) {
    Shared time(0.4f);
    auto make = [&] {
        return std::make_unique<audio_engine::stride_delay::StrideInterpolatedDelayStereo>(
            48000.0, 0.001f, 16.0f, 0.02f, time, Shared(0.5f), Shared(0.5f), Shared(0.5f));
    };
    if (state.range(0)) time.set(0.2f); // a moving target: strides on every frame for a while
    run_stereo(state, make);
}
BENCHMARK(BM_StrideDelay)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
