// Grid layout: the commands as the program runs them (on a CPU adapter the
// host assigns the cells), the shader path on its own, the host assignment
// alone, and the CPU reference of the same greedy pass.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <random>

#include "commands/grid/grid.hpp"
#include "greedy_reference.hpp"
#include "render/compute_grid/compute_grid.hpp"
#include "render/compute_grid/host_assignment.hpp"

namespace {

using render::compute_grid::GpuGridGenerator;
using render::compute_grid::GridDimensions;
using render::compute_grid::Point;

constexpr render::compute_grid::GridOptions kShaders{.shaders_on_cpu_adapter = true};

std::vector<Point> random_points(std::size_t n) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Point> points(n);
    for (auto& p : points) p = {unit(rng), unit(rng)};
    return points;
}

// The automatic lattice, also past what one device's cost matrix can hold
// (20,000 points), for the host-side benchmarks.
GridDimensions automatic_lattice(std::uint64_t n) {
    const std::uint64_t x = std::max<std::uint64_t>(n, 2);
    GridDimensions dims;
    dims.width = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(x))));
    dims.height = (x + dims.width - 1) / dims.width;
    dims.cell_count = std::max(dims.width * dims.height, n);
    return dims;
}

// The adapter is probed once per process, before the first call is timed.
void BM_AdapterProbe(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::gpu::Instance::create().request_adapter());
}
BENCHMARK(BM_AdapterProbe)->Unit(benchmark::kMillisecond);

void BM_ComputeGridPoints(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    (void)GpuGridGenerator::init();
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
BENCHMARK(BM_ComputeGridPoints)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Eight slots of 2,000 points in parallel, as compute_grid_points_batch runs them.
void BM_ComputeGridPointsBatch(benchmark::State& state) {
    std::vector<commands::grid::GridSlotInput> items;
    for (std::uint64_t slot = 0; slot < 8; ++slot) items.push_back({slot, random_points(2000)});
    const commands::grid::BatchJob job{1, 0, 0, 1, items.size()};
    (void)GpuGridGenerator::init();
    for (auto _ : state) {
        std::atomic<std::uint64_t> completed{0};
        auto result = commands::grid::compute_grid_points_batch_job(items, job, completed, {});
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 8 * 2000);
}
BENCHMARK(BM_ComputeGridPointsBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadersDeviceAndPipelines(benchmark::State& state) {
    for (auto _ : state) {
        auto generator = GpuGridGenerator::init(kShaders);
        if (!generator) {
            state.SkipWithError(generator.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(generator);
    }
}
BENCHMARK(BM_ShadersDeviceAndPipelines)->Unit(benchmark::kMillisecond);

// What compute_grid_points costs on the shader path: device, pipelines, passes, read-back.
void BM_ShadersWholeCall(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto generator = GpuGridGenerator::init(kShaders);
        if (!generator) {
            state.SkipWithError(generator.error().c_str());
            return;
        }
        auto result = generator.value().compute_grid_points_reusing_buffers(points, 1, 0, 0);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShadersWholeCall)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The passes and read-back alone, on a device built once.
void BM_ShadersPassesOnly(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    auto generator = GpuGridGenerator::init(kShaders);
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
BENCHMARK(BM_ShadersPassesOnly)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_HostAssignment(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    const auto dims = automatic_lattice(points.size());
    for (auto _ : state) {
        auto result = render::compute_grid::assign_on_host(points, dims);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HostAssignment)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_CpuReference(benchmark::State& state) {
    const auto points = random_points(static_cast<std::size_t>(state.range(0)));
    const auto dims = automatic_lattice(points.size());
    for (auto _ : state) {
        auto cells = greedy_reference::assign(points, dims.width, dims.height, dims.cell_count);
        benchmark::DoNotOptimize(cells);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CpuReference)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
