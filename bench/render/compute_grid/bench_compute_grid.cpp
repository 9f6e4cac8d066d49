// Grid layout: the commands as the program runs them (on a CPU adapter the
// host assigns the cells), the shader path on its own, the host assignment
// alone, and the CPU reference of the same greedy pass. BM_CliGridOverTrivial
// runs whole processes: `tarvix-cli invoke compute_grid_points` of 2,000
// points against a trivial command, paired and alternating, and prints the
// medians and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall seconds of one whole `tarvix-cli invoke` process, or a negative value
// when it failed.
double cli_seconds(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return status == 0 ? seconds : -1.0;
}

void BM_CliGridOverTrivial(benchmark::State& state) {
    char dir_template[] = "/tmp/tarvix-grid-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return state.SkipWithError("no temporary folder");
    const std::string dir = dir_template;
    // The arguments go through a file: 2,000 points are too long for some shells' lines.
    const std::string args = dir + "/args.json";
    {
        std::ofstream out(args);
        out << "{\"overSample\":1,\"extent\":0,\"axis\":0,\"points\":[";
        const auto points = random_points(2000);
        for (std::size_t i = 0; i < points.size(); ++i)
            out << (i ? "," : "") << '[' << points[i][0] << ',' << points[i][1] << ']';
        out << "]}";
    }
    // TARVIX_CLI names another build of the front end to measure.
    const char* other = std::getenv("TARVIX_CLI");
    const std::string cli = other ? other : TARVIX_CLI_PATH;
    const std::string quiet = " >/dev/null 2>&1";
    const std::string grid = cli + " invoke compute_grid_points \"$(cat " + args + ")\"" + quiet;
    const std::string trivial = cli + " invoke get_cloud_stats" + quiet;
    std::vector<double> grid_s, trivial_s;
    for (auto _ : state) {
        for (int pair = 0; pair < 9; ++pair) {
            // The order alternates so neither side always runs first.
            const bool grid_first = pair % 2 == 0;
            const double a = cli_seconds(grid_first ? grid : trivial);
            const double b = cli_seconds(grid_first ? trivial : grid);
            if (a < 0.0 || b < 0.0) {
                std::remove(args.c_str());
                ::rmdir(dir.c_str());
                return state.SkipWithError("tarvix-cli failed");
            }
            grid_s.push_back(grid_first ? a : b);
            trivial_s.push_back(grid_first ? b : a);
        }
    }
    std::remove(args.c_str());
    ::rmdir(dir.c_str());
    state.counters["grid_ms"] = 1000.0 * median(grid_s);
    state.counters["trivial_ms"] = 1000.0 * median(trivial_s);
    state.counters["grid_over_trivial"] = median(grid_s) / median(trivial_s);
}
BENCHMARK(BM_CliGridOverTrivial)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
