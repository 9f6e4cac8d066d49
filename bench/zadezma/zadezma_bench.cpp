// Analysis passes over 5 minutes of 44.1 kHz mono (a mix of tones, noise,
// near-silence and clicks). The counter "s_per_audio_min" is the time per
// minute of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "flucoma-bind/loudness.hpp"
#include "flucoma-bind/mel_bands.hpp"
#include "flucoma-bind/novelty_seg.hpp"
#include "flucoma-bind/onset.hpp"
#include "flucoma-bind/stft.hpp"

namespace {

constexpr int kRate = 44100;
constexpr double kMinutes = 5.0;

// Deterministic generator: a fixed seed gives the same signal on each run, so timings stay
// comparable. The state advances once per draw, so adding, removing or reordering draws in mix()
// changes everything generated after that point.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // Dropping 11 bits leaves 53, as many as a double holds exactly; scaling by 2^-53 then
        // gives a value in [0, 1), with 1.0 itself excluded.
        return static_cast<double>((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
    }
    double bipolar() { return 2.0 * uniform() - 1.0; }

private:
    std::uint64_t state_;
};

// Generated once, on the first call, and shared by the benchmarks, which fetch it before their
// timing loops. It is built in two passes, first back-to-back stretches of sound and then clicks
// on top, and clamped at the end.
const std::vector<float>& mix() {
    static const std::vector<float> signal = [] {
        const std::size_t total = static_cast<std::size_t>(kMinutes * 60) * kRate;
        SplitMix64 rng(0x5EED0004);
        std::vector<double> out;
        out.reserve(total);
        const double fade = 441.0;
        while (out.size() < total) {
            // Stretches last 0.5 to 4 seconds, 22050 to 176400 samples. The next line cuts the
            // last one short so the signal ends at exactly 300 * 44100 = 13230000 samples.
            std::size_t len = static_cast<std::size_t>(std::nearbyint((0.5 + 3.5 * rng.uniform()) * kRate));
            len = std::min(len, total - out.size());
            const double t = rng.uniform();
            // One draw picks the kind of stretch: about 45% tones, 35% noise and the remaining 20%
            // near-silence.
            if (t < 0.45) {
                // The exponent spreads the pitch evenly over four octaves, from 110 Hz up to just
                // below 1760 Hz.
                const double f = 110.0 * std::pow(2.0, 4.0 * rng.uniform());
                const double amp = 0.1 + 0.4 * rng.uniform();
                const double w1 = 2.0 * M_PI * f / kRate, w2 = 2.0 * w1;
                for (std::size_t m = 0; m < len; ++m) {
                    // Linear fades of 441 samples (10 ms) at both ends keep tone edges from
                    // sounding as clicks: the first and last samples both get a gain of 1/441. A
                    // stretch cut below 882 samples may not reach full gain.
                    const double g = std::min({1.0, double(m + 1) / fade, double(len - m) / fade});
                    // The two partials can add up to at most 1 + 0.3, so dividing by 1.3 keeps the
                    // tone within amp.
                    out.push_back(amp * g * (std::sin(w1 * m) + 0.3 * std::sin(w2 * m)) / 1.3);
                }
            } else if (t < 0.80) {
                const double amp = 0.05 + 0.25 * rng.uniform();
                for (std::size_t m = 0; m < len; ++m) out.push_back(amp * rng.bipolar());
            } else {
                for (std::size_t m = 0; m < len; ++m) out.push_back(0.001 * rng.bipolar());
            }
        }
        // Quarter-second cells of 11025 samples, 1200 in the whole signal; roughly three in ten
        // receive a click.
        const std::size_t cell = kRate / 4;
        for (std::size_t c = 0; c < total / cell; ++c) {
            if (rng.uniform() >= 0.3) continue;
            // The offset is at most 11020, so the four samples written below end at 11023 at the
            // latest. A click therefore stays inside its cell, and the last one inside the buffer.
            const std::size_t offset = static_cast<std::size_t>(std::floor(rng.uniform() * double(cell - 4)));
            const double amp = 0.5 + 0.4 * rng.uniform();
            const double sign = rng.uniform() < 0.5 ? 1.0 : -1.0;
            for (std::size_t j = 0; j < 4; ++j) out[c * cell + offset + j] += sign * amp;
        }
        std::vector<float> f(out.size());
        // Clicks are added to what is already there, so the sum can leave the range: a tone at 0.5
        // plus a click of 0.9 gives 1.4, stored as 1.0.
        for (std::size_t i = 0; i < out.size(); ++i) f[i] = static_cast<float>(std::clamp(out[i], -1.0, 1.0));
        return f;
    }();
    return signal;
}

void perAudioMinute(benchmark::State& state) {
    // The rate flag yields minutes of audio per second over all iterations, and the invert flag
    // turns that into seconds per minute of audio. An iteration of 2 s over the 5 minutes reports
    // 0.4.
    state.counters["s_per_audio_min"] =
        benchmark::Counter(kMinutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// STFT magnitudes, 16 mel bands and novelty slicing with the analysis'
// centred framing (frame j centred on sample j * hop, zeros beyond the
// ends). Args: window (= fft size), hop, kernel; filter 3. With padded = 1
// the frames are views of one zero-padded 64-bit copy of the signal; with
// 0 each frame is assembled in a small buffer.
void BM_NoveltyPass(benchmark::State& state) {
    const std::size_t window = static_cast<std::size_t>(state.range(0)), fft = window;
    const std::size_t hop = static_cast<std::size_t>(state.range(1));
    const std::size_t kernel = static_cast<std::size_t>(state.range(2));
    const bool padded_copy = state.range(3) != 0;
    const auto& x = mix();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size()), half = static_cast<std::ptrdiff_t>(window / 2);
    for (auto _ : state) {
        std::vector<double> padded;
        if (padded_copy) {
            // Room for half a window of zeros in front and enough behind for the last frame. That
            // frame starts at or before x.size(), so its end, at most x.size() + window, stays
            // inside the buffer. The copy is made within the timed loop, so its cost counts
            // against the cheaper framing it allows.
            padded.assign(x.size() + window + hop, 0.0);
            std::copy(x.begin(), x.end(), padded.begin() + half);
        }
        std::vector<double> frame(window);
        // The processors are created anew in each iteration, so no history from the previous pass
        // carries over; their set-up is included in the time.
        auto stft = std::move(flucoma_bind::Stft::create(window, fft, hop, 0)).value();
        auto mel = std::move(flucoma_bind::MelBands::create(16, fft / 2 + 1, fft, 80.0, 8000.0, kRate)).value();
        auto novelty = std::move(flucoma_bind::NoveltySlice::create(kernel, 16, 3)).value();
        std::size_t slices = 0;
        // Equals x.size() / hop rounded down, plus one for the frame centred on sample 0. With hop
        // 512 that is 25840 frames, the last centred on sample 13229568.
        const std::size_t frames = (x.size() + hop) / hop;
        for (std::size_t j = 0; j < frames; ++j) {
            std::span<const double> view;
            if (padded_copy) {
                // The signal was shifted by half a window, so a view starting at j * hop in the
                // padded copy is centred on sample j * hop of the original.
                view = std::span<const double>(padded).subspan(j * hop, window);
            } else {
                // Signed arithmetic is needed because early frames begin before the signal: for
                // window 1024, frame 0 starts at -512, so its first 512 entries are zero and entry
                // 512 is x[0].
                const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(j * hop) - half;
                for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(window); ++i) {
                    const std::ptrdiff_t t = first + i;
                    frame[static_cast<std::size_t>(i)] = t >= 0 && t < n ? x[static_cast<std::size_t>(t)] : 0.0;
                }
                view = frame;
            }
            const auto mags = stft.process_frame(view).magnitudes();
            const auto bands = mel.process_frame(mags, false, false, false);
            // The comparison adds one for a frame reported as a slice. The count gives the loop a
            // result to hand to DoNotOptimize.
            slices += novelty.process_frame(bands, 2, 0.1) > 0.5;
        }
        benchmark::DoNotOptimize(slices);
    }
    perAudioMinute(state);
}
// The argument order must match the range(0) to range(3) reads above. The last two rows differ in
// padded alone, so they compare the two ways of framing.
BENCHMARK(BM_NoveltyPass)
    ->ArgNames({"window", "hop", "kernel", "padded"})
    ->Args({1024, 256, 31, 0})
    ->Args({2048, 512, 29, 0})
    ->Args({2048, 512, 29, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Complex-domain deviation onset function, window 1024, hop 512, filter 5.
void BM_ComplexDeviation(benchmark::State& state) {
    const std::size_t window = 1024, hop = 512;
    const auto& xf = mix();
    // Converted to 64-bit before the timed loop, so the conversion is not measured.
    const std::vector<double> x(xf.begin(), xf.end());
    for (auto _ : state) {
        auto onset = std::move(flucoma_bind::Onset::create(window, window, 5)).value();
        double acc = 0.0;
        // Takes complete windows without padding, unlike the novelty pass: 25838 frames, and the
        // samples left over at the end are not analysed.
        for (std::size_t h = 0; h * hop + window <= x.size(); ++h)
            acc += onset.process_frame(std::span<const double>(x).subspan(h * hop, window), 8, 5, 0);
        benchmark::DoNotOptimize(acc);
    }
    perAudioMinute(state);
}
BENCHMARK(BM_ComplexDeviation)->Unit(benchmark::kMillisecond)->UseRealTime();

// K-weighted loudness and true peak of the whole signal as one frame.
void BM_LoudnessTruePeak(benchmark::State& state) {
    const auto& x = mix();
    for (auto _ : state) {
        // The meter is created for a frame as long as the signal, and that set-up is timed along
        // with the measurement.
        auto meter = std::move(flucoma_bind::Loudness::create(x.size(), kRate)).value();
        const auto v = meter.process_frame(std::span<const float>(x), true, true);
        benchmark::DoNotOptimize(v);
    }
    perAudioMinute(state);
}
BENCHMARK(BM_LoudnessTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
