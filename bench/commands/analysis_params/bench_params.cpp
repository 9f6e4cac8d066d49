// Tempo estimation and loop-locked analysis of a generated 5-minute file at
// 48 kHz, with the number of onset detection passes each one costs.
#include "commands/analysis/loop_locked.hpp"
#include "commands/analysis/params.hpp"
#include "commands/analysis/pipeline.hpp"
#include "commands/analysis/tempo_command.hpp"
#include "flucoma-bind/tempo.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace commands::analysis;

constexpr std::uint32_t kRate = 48000;

// Drum-like hits at 124 BPM over a quiet tone: 5 minutes.
const std::vector<float>& five_minutes() {
    static const std::vector<float> x = [] {
        const std::size_t n = std::size_t{kRate} * 300;
        std::vector<float> out(n);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = 0.05f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / kRate) + 0.002f * noise(rng);
        const double beat = 60.0 / 124.0 * kRate;
        for (double at = 0; at + 4000 < double(n); at += beat)
            for (std::size_t i = 0; i < 3000; ++i)
                out[std::size_t(at) + i] += 0.7f * std::exp(-float(i) / 400.0f) * noise(rng);
        return out;
    }();
    return x;
}

// The tempo command's work without the decode: threshold and both passes.
void BM_TempoFiveMinutes(benchmark::State& state) {
    const auto& x = five_minutes();
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const auto before = flucoma_bind::onset_sequence_passes();
        flucoma_bind::OnsetSequenceCache cache;
        const double t = estimate_adaptive_tempo_threshold(x, 1024, 512, 1024, 5, &cache).value_or(0.35);
        auto seq = tempo_onset_sequence(x, cache);
        auto a = tempo_estimate_pass(*seq.value(), kRate, t, 55, 190);
        auto b = tempo_estimate_pass(*seq.value(), kRate, t, 104, 144);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        passes = flucoma_bind::onset_sequence_passes() - before;
    }
    state.counters["onset_passes"] = double(passes);
}
BENCHMARK(BM_TempoFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worst case of the schedule: a near-silent file tries all 12 thresholds
// of both passes and the novelty fallback (27 slicer runs replayed on one
// detection pass).
void BM_TempoQuietFiveMinutes(benchmark::State& state) {
    static const std::vector<float> quiet = [] {
        std::vector<float> x(std::size_t{kRate} * 300);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> noise(-1e-4f, 1e-4f);
        for (auto& v : x) v = noise(rng);
        return x;
    }();
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const auto before = flucoma_bind::onset_sequence_passes();
        flucoma_bind::OnsetSequenceCache cache;
        auto seq = tempo_onset_sequence(quiet, cache);
        const double t = adaptive_tempo_threshold_from(seq.value()->values.front()).value_or(0.35);
        auto a = tempo_estimate_pass(*seq.value(), kRate, t, 55, 190);
        auto b = tempo_estimate_pass(*seq.value(), kRate, t, 100, 140);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        passes = flucoma_bind::onset_sequence_passes() - before;
    }
    state.counters["onset_passes"] = double(passes);
}
BENCHMARK(BM_TempoQuietFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The loop-locked step alone over novelty-like segments of about 2 s.
void BM_LoopLockedStepFiveMinutes(benchmark::State& state) {
    const auto& x = five_minutes();
    std::vector<analysis_types::Segment> segments;
    for (std::uint64_t s = 0; s + 96000 <= x.size(); s += 96000) segments.push_back({s + 700, s + 96000});
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const auto before = flucoma_bind::onset_sequence_passes();
        auto out = enforce_loop_locked_segments(x, x.size(), kRate, segments, 1024);
        benchmark::DoNotOptimize(out);
        passes = flucoma_bind::onset_sequence_passes() - before;
    }
    state.counters["onset_passes"] = double(passes);
}
BENCHMARK(BM_LoopLockedStepFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole loop-locked analysis with the estimated parameters.
void BM_LoopLockedAnalysisFiveMinutes(benchmark::State& state) {
    const auto& x = five_minutes();
    std::vector<float> rough;
    for (std::size_t i = 0; i < x.size(); i += 4) rough.push_back(x[i]);
    const auto params = estimate_params(x.size(), kRate, rough, 12000);
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const auto before = flucoma_bind::onset_sequence_passes();
        auto r = analyze_corpus_with_progress_flucoma(x, params, true, 0, float(kRate), {});
        benchmark::DoNotOptimize(r);
        passes = flucoma_bind::onset_sequence_passes() - before;
    }
    state.counters["onset_passes"] = double(passes);
}
BENCHMARK(BM_LoopLockedAnalysisFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

// The old cost for comparison: one detection pass per threshold tried.
void BM_OneDetectionPassFiveMinutes(benchmark::State& state) {
    const auto& x = five_minutes();
    for (auto _ : state) {
        auto seq = flucoma_bind::compute_onset_sequence(flucoma_bind::OnsetSequenceKey{}, x);
        benchmark::DoNotOptimize(seq);
    }
}
BENCHMARK(BM_OneDetectionPassFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
