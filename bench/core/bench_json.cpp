// Reading and writing a large analysis (the cache, session entries and command
// results all carry it as JSON text), and ordering its segments for export.
#include "core/json/analysis_records.hpp"
#include "core/sort_indices.hpp"

#include <benchmark/benchmark.h>

namespace {

// The per-segment arrays must stay the same length, so each pass pushes exactly one entry to each.
// The values follow from the index alone, so every run works on identical data.
analysis_types::AnalysisResult make_result(std::size_t n) {
    analysis_types::AnalysisResult r;
    for (std::size_t i = 0; i < n; ++i) {
        r.segments.push_back({i * 4410, i * 4410 + 4410});
        std::vector<float> f(18);
        // Values run from -13 to 14: segment 1, feature 2 gives 65 / 37 - 13, about -11.24. The
        // remainder makes whole vectors repeat every 1000 segments.
        for (std::size_t j = 0; j < f.size(); ++j) f[j] = static_cast<float>((i * 31 + j * 17) % 1000) / 37.0f - 13.0f;
        r.features.push_back(std::move(f));
        r.points.push_back({static_cast<float>(i % 200) / 100.0f - 1.0f, static_cast<float>(i % 77) / 38.5f - 1.0f});
        r.positions.push_back(static_cast<float>(i) / static_cast<float>(n));
        r.novelty.push_back(i == 0 ? 0.0f : 1.0f);
        r.rms.push_back(static_cast<float>(i % 100) / 250.0f);
    }
    return r;
}

void BM_WriteAnalysis(benchmark::State& state) {
    // Built once before the loop, so only serialising is timed.
    auto r = make_result(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = analysis_types::serialize(r);
        // Summed over the iterations, because SetBytesProcessed expects the total for the run and
        // not the size of one text.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteAnalysis)->Arg(1000)->Arg(20000);

void BM_ReadAnalysisText(benchmark::State& state) {
    const std::string text = analysis_types::serialize(make_result(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto r = analysis_types::analysis_result_from_json(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadAnalysisText)->Arg(1000)->Arg(20000);

void BM_SortByFeatureDistance(benchmark::State& state) {
    auto r = make_result(static_cast<std::size_t>(state.range(0)));
    // With 20000 segments each feature vector occurs 20 times, so the ordering also has to deal
    // with many equal entries.
    for (auto _ : state) benchmark::DoNotOptimize(core::sort_indices(r, "similarity", false));
}
BENCHMARK(BM_SortByFeatureDistance)->Arg(20000);

} // namespace

BENCHMARK_MAIN();
