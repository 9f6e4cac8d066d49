// The statistics emitter's work per period: a snapshot of the block and its
// JSON text, at rest (the reset block every 50 ms while nothing plays) and
// with every list full (a dense cloud).
#include "dsp/mixer/cloud_stats.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace dsp::mixer;

void fill(CloudStats& stats) {
    for (std::size_t s = 0; s < kStatSlots; ++s) {
        stats.slot_active_counts[s].store(kStatListLength);
        for (std::size_t k = 0; k < kStatListLength; ++k) {
            stats.slot_active_indices[s][k].store(static_cast<std::int64_t>(s * 100 + k));
            stats.slot_active_phases[s][k].store(0.001f * static_cast<float>(k));
            stats.slot_active_gains[s][k].store(0.7f);
        }
    }
}

void BM_SnapshotAndJson(benchmark::State& state) {
    CloudStats stats;
    if (state.range(0)) fill(stats);
    for (auto _ : state) benchmark::DoNotOptimize(to_json(stats.snapshot()));
}
BENCHMARK(BM_SnapshotAndJson)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
