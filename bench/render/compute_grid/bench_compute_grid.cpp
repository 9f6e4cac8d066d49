// Grid layout: the whole GPU call (device, pipelines, both passes, read-back)
// beside the CPU reference of the same greedy assignment, and device creation
// on its own.
#include <benchmark/benchmark.h>

#include <random>

#include "commands/grid/grid.hpp"
#include "greedy_reference.hpp"
#include "render/compute_grid/compute_grid.hpp"

namespace {

using render::compute_grid::Point;

std::vector<Point> random_points(std::size_t n) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Point> points(n);
    for (auto& p : points) p = {unit(rng), unit(rng)};
    return points;
}

void BM_GpuDeviceAndPipelines(benchmark::State& state) {
    for (auto _ : state) {
        auto generator = render::compute_grid::GpuGridGenerator::init();
        if (!generator) {
            state.SkipWithError(generator.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(generator);
    }
}
BENCHMARK(BM_GpuDeviceAndPipelines)->Unit(benchmark::kMillisecond);

void BM_GpuComputeGridPoints(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto result = commands::grid::compute_grid_points(points, 1, 0, 0);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GpuComputeGridPoints)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The passes and read-back alone, on a device built once.
void BM_GpuGridPassesOnly(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    auto generator = render::compute_grid::GpuGridGenerator::init();
    if (!generator) {
        state.SkipWithError(generator.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto result = generator.value().compute_grid_points_reusing_buffers(points, 1, 0, 0);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GpuGridPassesOnly)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CpuReference(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    const auto dims = render::compute_grid::grid_dimensions(points.size(), 1, 0, 0).value();
    for (auto _ : state) {
        auto cells = greedy_reference::assign(points, dims.width, dims.height, dims.cell_count);
        benchmark::DoNotOptimize(cells);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CpuReference)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
