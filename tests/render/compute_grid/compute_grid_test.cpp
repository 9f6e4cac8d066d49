/*
 * Checks grid layout, which gives each point its own cell on a regular lattice over the unit
 * square. The size arithmetic is tested first and needs no device: it yields width, height and
 * cell count, or refuses a cost matrix that is too large. The layout tests then compare the shader
 * path with hand-worked results and with the CPU reference. The path tests hold the host
 * assignment to the shaders' exact bits over one shared list of awkward inputs. The last tests
 * hide the Vulkan drivers through an environment variable, so each restores it before asserting,
 * lest a failed assertion leave later tests without a driver.
 */
#include "render/compute_grid/compute_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "greedy_reference.hpp"
#include "render/compute_grid/host_assignment.hpp"

namespace render::compute_grid {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DimensionCase {
    std::uint64_t n, over_sample, extent, axis;
    std::uint64_t width, height, cells;
};

TEST(GridDimensions, MatchTheLattice) {
    // Without an extent the lattice is nearly square: 10 points give width ceil(sqrt(10)) = 4 and
    // height ceil(10 / 4) = 3. An extent fixes the width on axis 0 and the height on other axes, 7
    // included, and the other side is rounded up. An over_sample of 0 counts as 1, and a single
    // point still gets two cells.
    const DimensionCase cases[] = {
        {10, 1, 0, 0, 4, 3, 12}, {10, 1, 5, 0, 5, 2, 10}, {10, 1, 5, 1, 2, 5, 10}, {1, 1, 0, 0, 2, 1, 2},
        {1, 0, 0, 0, 2, 1, 2},   {10, 0, 0, 0, 4, 3, 12}, {1, 1, 5, 0, 5, 1, 5},   {1, 1, 5, 7, 1, 5, 5},
        {10, 2, 0, 0, 5, 4, 20}, {9, 1, 0, 0, 3, 3, 9},   {7, 1, 3, 0, 3, 3, 9},   {5000, 1, 0, 0, 71, 71, 5041},
    };
    for (const auto& c : cases) {
        auto dims = grid_dimensions(c.n, c.over_sample, c.extent, c.axis);
        ASSERT_TRUE(dims.ok()) << c.n << " " << c.over_sample << " " << c.extent;
        EXPECT_EQ(dims.value().width, c.width) << c.n << " " << c.over_sample << " " << c.extent << " " << c.axis;
        EXPECT_EQ(dims.value().height, c.height) << c.n << " " << c.over_sample << " " << c.extent << " " << c.axis;
        EXPECT_EQ(dims.value().cell_count, c.cells) << c.n << " " << c.over_sample << " " << c.extent;
    }
}

TEST(GridDimensions, RefuseWhatTheDeviceCannotHold) {
    // 2^33 squared is 2^66, which wraps to 0 in 64 bits, so an unchecked product would pass for a
    // tiny grid. In the last row 3 x 2^33 still fits 64 bits but not 32.
    const std::uint64_t big = std::uint64_t{1} << 33;
    const struct {
        std::uint64_t n, over_sample, extent;
    } cases[] = {
        {big, big, 0},  // n x cells overflows 64 bits
        {1, 600000, 0}, // 600,000 cells: more than 65,535 workgroups of 8
        {6000, 1, 0},   // 36M costs: over one 128 MiB binding
        {1, 1, 600000}, // a 600,000-column strip
        {3, big, 0},    // saturating cell count
    };
    for (const auto& c : cases) {
        auto dims = grid_dimensions(c.n, c.over_sample, c.extent, 0);
        ASSERT_FALSE(dims.ok()) << c.n << " " << c.over_sample << " " << c.extent;
        EXPECT_EQ(dims.error(), "grid cost matrix too large");
    }
    // A cost takes 4 bytes and 128 MiB is 134,217,728 bytes. 5776 squared costs need 133,448,704
    // bytes and fit. 5780 points need a 77 x 76 lattice, and 5780 x 5852 costs come to 135,298,240
    // bytes.
    EXPECT_TRUE(grid_dimensions(5776, 1, 0, 0).ok());  // 5776 x 5776 costs: just under 128 MiB
    EXPECT_FALSE(grid_dimensions(5780, 1, 0, 0).ok()); // 5780 x 5852 costs: just over
}

// The shaders, also on a CPU adapter.
constexpr GridOptions kShaders{.shaders_on_cpu_adapter = true};

// A failed adapter request also yields false, so a false result does not prove that a GPU is
// present.
bool chosen_adapter_is_cpu() {
    auto adapter = platform::gpu::Instance::create().request_adapter();
    return adapter.ok() && adapter.value().info().type == platform::gpu::AdapterType::Cpu;
}

class GridOnGpu : public ::testing::Test {
protected:
    // Each call starts a new generator, so no buffers carry over from one layout to the next. The
    // checks are EXPECTs because gtest's ASSERT macros only work in functions returning void; on
    // failure the caller gets an empty vector and stops at its own size check.
    std::vector<Point> layout(const std::vector<Point>& points, std::uint64_t over_sample, std::uint64_t extent = 0,
                              std::uint64_t axis = 0) {
        auto generator = GpuGridGenerator::init(kShaders);
        EXPECT_TRUE(generator.ok()) << generator.error();
        if (!generator.ok()) return {};
        EXPECT_EQ(generator.value().path(), GridPath::Shaders);
        auto result = generator.value().compute_grid_points_reusing_buffers(points, over_sample, extent, axis);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? result.value() : std::vector<Point>{};
    }
};

TEST_F(GridOnGpu, OnePointOnTwoCellsTiesGoToTheLowerCell) {
    // One point gets a 2 x 1 lattice with cells at (0, 0) and (1, 0). At x = 0.5 both cells cost
    // 0.25 + 0.16, and the lower index must win. The point's y of 0.4 adds the same amount to both
    // costs, so it never decides.
    const struct {
        float x;
        Point expected;
    } cases[] = {{0.3f, {0, 0}}, {0.7f, {1, 0}}, {0.5f, {0, 0}}, {0.0f, {0, 0}}, {1.0f, {1, 0}}};
    for (const auto& c : cases) {
        for (std::uint64_t over_sample : {0u, 1u}) {
            auto out = layout({{c.x, 0.4f}}, over_sample);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0], c.expected) << "x=" << c.x << " overSample=" << over_sample;
        }
    }
}

TEST_F(GridOnGpu, TenPointsFollowExtentAndAxis) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Point> points(10);
    for (auto& p : points) p = {unit(rng), unit(rng)};
    // Width and height are written out instead of taken from grid_dimensions, so a wrong size
    // there cannot hide by changing both sides of the comparison. The last two lattices have
    // exactly 10 cells for 10 points, so every cell must be used.
    const struct { std::uint64_t extent, axis, width, height; } cases[] = {{0, 0, 4, 3}, {5, 0, 5, 2}, {5, 1, 2, 5}};
    for (const auto& c : cases) {
        auto out = layout(points, 1, c.extent, c.axis);
        ASSERT_EQ(out.size(), points.size());
        const auto cells = greedy_reference::assign(points, c.width, c.height, c.width * c.height);
        std::set<Point> distinct(out.begin(), out.end());
        EXPECT_EQ(distinct.size(), points.size()) << "extent " << c.extent << " axis " << c.axis;
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(out[i], greedy_reference::cell_position(cells[i], c.width, c.height))
                << "point " << i << " extent " << c.extent << " axis " << c.axis;
    }
}

TEST_F(GridOnGpu, EdgeCasesOfTheAssignment) {
    // In the "identical" case 2 points x 4 give a 3 x 3 lattice with a spacing of 0.5. The first
    // (0.2, 0.2) takes cell 0 at cost 0.08. For the second, cells 1 and 3 both cost 0.09 + 0.04 =
    // 0.13, so it takes cell 1 at (0.5, 0).
    const struct {
        const char* what;
        std::vector<Point> points;
        std::uint64_t over_sample;
        std::vector<Point> expected;
    } cases[] = {
        // 3 x 3 lattice; out-of-range coordinates are clamped first.
        {"clamped", {{1.7f, -0.2f}}, 9, {{1, 0}}},
        // First takes its nearest cell, the second the nearest remaining one
        // (two at equal cost: the lower index).
        {"identical", {{0.2f, 0.2f}, {0.2f, 0.2f}}, 4, {{0, 0}, {0.5f, 0}}},
        // Costs that are all not a number keep cell 0, even when it is taken.
        {"not a number", {{0.1f, 0.1f}, {kNaN, 0.5f}}, 1, {{0, 0}, {0, 0}}},
        {"both not a number", {{kNaN, kNaN}}, 1, {{0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout(c.points, c.over_sample), c.expected) << c.what;
    }
}

TEST_F(GridOnGpu, MatchesTheCpuReference) {
    // Enough points and cells that the assignment spans several dispatches
    // and one invocation would loop far past 65,536 iterations.
    const struct {
        std::size_t n;
        std::uint64_t over_sample;
    } cases[] = {{700, 1}, {700, 3}, {100, 500}};
    // The seed is fixed and one generator feeds all the cases in turn, so reordering or resizing a
    // case changes the points of those after it.
    std::mt19937 rng(42);
    std::normal_distribution<float> cluster(0.5f, 0.2f);
    for (const auto& c : cases) {
        std::vector<Point> points(c.n);
        for (auto& p : points) p = {cluster(rng), cluster(rng)}; // some fall outside [0, 1]
        auto dims = grid_dimensions(points.size(), c.over_sample, 0, 0).value();
        auto out = layout(points, c.over_sample);
        ASSERT_EQ(out.size(), points.size());
        const auto cells = greedy_reference::assign(points, dims.width, dims.height, dims.cell_count);
        // Mismatches are counted and reported once, since one wrong cell can shift the choice of
        // many later points and would flood the output with up to 700 messages.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (out[i] != greedy_reference::cell_position(cells[i], dims.width, dims.height)) ++mismatches;
        EXPECT_EQ(mismatches, 0u) << c.n << " points, overSample " << c.over_sample;
    }
}

TEST_F(GridOnGpu, TooLargeFailsBeforeAnyGpuWork) {
    // Default options follow the adapter: the host path on a CPU adapter, the shaders otherwise.
    // The second row's expectations therefore depend on the machine running the test.
    const bool cpu = chosen_adapter_is_cpu();
    const struct {
        GridOptions options;
        GridPath path;
        const char* label;
    } cases[] = {
        {kShaders, GridPath::Shaders, "gpu-grid-device"},
        {{}, cpu ? GridPath::Host : GridPath::Shaders, cpu ? "cpu-grid-host" : "gpu-grid-device"},
    };
    for (const auto& c : cases) {
        auto generator = GpuGridGenerator::init(c.options);
        ASSERT_TRUE(generator.ok()) << generator.error();
        EXPECT_EQ(generator.value().path(), c.path);
        EXPECT_EQ(generator.value().device_label(), c.label);
        EXPECT_FALSE(generator.value().adapter_info().name.empty());
        // The same request for 600,000 cells is refused in the size table above. The error must be
        // identical on both paths, so the device's size limits bind the host path as well.
        auto result =
            generator.value().compute_grid_points_reusing_buffers(std::vector<Point>{{0.5f, 0.5f}}, 600000, 0, 0);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error(), "grid cost matrix too large");
    }
}

// Point sets where the two paths could part: ties, duplicates, a full grid,
// one-cell-wide strips, points off the unit square or not numbers at all.
struct PathCase {
    const char* what;
    std::vector<Point> points;
    std::uint64_t over_sample, extent, axis;
};

std::vector<PathCase> path_cases() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> wide(0.5f, 0.6f);
    // The distribution is taken by reference because it may keep state between draws, as a normal
    // distribution often does. The braces fix the order of the two draws, x before y, which plain
    // function arguments would not.
    const auto random = [&](std::size_t n, auto& distribution) {
        std::vector<Point> points(n);
        for (auto& p : points) p = {distribution(rng), distribution(rng)};
        return points;
    };
    // The random cases draw from one generator in the order they are pushed, so a new random case
    // belongs at the end if the existing data is to stay the same.
    std::vector<PathCase> cases;
    cases.push_back({"one point", {{0.3f, 0.8f}}, 1, 0, 0});
    cases.push_back({"one point, large grid", {{0.61f, 0.27f}}, 400, 0, 0});
    cases.push_back({"uniform", random(1500, unit), 1, 0, 0});
    cases.push_back({"uniform, oversampled", random(300, unit), 7, 0, 0});
    cases.push_back({"mostly off the square", random(400, wide), 1, 0, 0});
    cases.push_back({"many cells per point", random(60, unit), 500, 0, 0});
    {
        // Five spots, each 40 times over: every copy after the first ties.
        std::vector<Point> points;
        // The first and last spots are equal, so the centre receives 80 of the 200 points and the
        // other three spots 40 each.
        const Point spots[] = {{0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.75f}, {0.5f, 0.5f}};
        for (int copy = 0; copy < 40; ++copy)
            for (const auto& spot : spots) points.push_back(spot);
        cases.push_back({"duplicates", points, 1, 0, 0});
    }
    {
        // Midway between lattice positions of a 16 x 16 grid: two or four cells
        // at the same cost, up to rounding.
        std::vector<Point> points;
        // Extent 16 on axis 0 gives columns at multiples of 1/15, so x = (i + 0.5) / 15 lies
        // midway between columns i and i + 1. Neither value is exact in binary, so rounding
        // decides which column is nearer, and both paths must round alike.
        for (int i = 0; i < 15; ++i)
            for (int j = 0; j < 15; ++j) points.push_back({(i + 0.5f) / 15.0f, (j + 0.5f) / 15.0f});
        cases.push_back({"midpoints", points, 1, 16, 0});
        // Columns a quarter apart, points an eighth apart: exact ties in x.
        points.clear();
        // With five columns at 0, 0.25, 0.5, 0.75 and 1, every odd i falls midway: i = 1 gives
        // 0.125, exactly 0.125 from columns 0 and 1. These values are exact in binary, so the tie
        // survives the arithmetic and only the lower-index rule settles it.
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 8; ++j) points.push_back({i / 8.0f, j / 8.0f});
        cases.push_back({"exact ties", points, 1, 5, 0});
    }
    {
        // As many cells as points: the last point gets the one cell left.
        std::vector<Point> points(81, Point{0.5f, 0.5f});
        cases.push_back({"full grid", points, 1, 9, 0});
        // Axis 1 fixes the height at 9, and 81 points then need 9 columns, so this grid is full as
        // well. The over_sample of 0 also takes the "counts as 1" route.
        cases.push_back({"full grid, rows", random(81, unit), 0, 9, 1});
    }
    // With a single column or row, dividing by width - 1 or height - 1 would divide by zero. The
    // strip's position on that side is 0 instead.
    cases.push_back({"one column", random(50, unit), 1, 1, 0});
    cases.push_back({"one row", random(50, unit), 1, 1, 1});
    cases.push_back({"wide strip", random(40, unit), 3, 2, 1});
    {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float inf = std::numeric_limits<float>::infinity();
        // Clamping turns (inf, -inf) into (1, 0), so that point competes like a normal one, while
        // a NaN in either coordinate makes every cost NaN. 1e-40 is below the smallest normal
        // float, and hardware may flush it to zero.
        cases.push_back({"not numbers among numbers",
                         {{0.9f, 0.9f},
                          {nan, 0.2f},
                          {0.0f, 0.0f},
                          {0.1f, nan},
                          {0.0f, 0.05f},
                          {inf, -inf},
                          {1e-40f, -1e-40f},
                          {-0.0f, 0.0f},
                          {nan, nan},
                          {0.5f, 0.5f}},
                         1,
                         0,
                         0});
        // The NaN point keeps cell 0 and marks it used. On the 2 x 2 lattice (0, 0) then finds
        // cells 1 and 2 both at cost 1 and takes cell 1, which leaves cell 2 as the nearest for
        // (0.01, 0).
        cases.push_back({"not a number first", {{nan, nan}, {0.0f, 0.0f}, {0.01f, 0.0f}}, 1, 0, 0});
    }
    return cases;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, and NaNs with the same
// bits count as equal. Only the first differing point is reported.
std::string first_difference(const std::vector<Point>& a, const std::vector<Point>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(Point)) != 0)
            return "point " + std::to_string(i) + ": (" + std::to_string(a[i][0]) + ", " + std::to_string(a[i][1]) +
                   ") against (" + std::to_string(b[i][0]) + ", " + std::to_string(b[i][1]) + ")";
    return "";
}

TEST(GridPaths, HostAssignmentMatchesTheShadersBitForBit) {
    // One generator serves every case, so its buffers meet grids that grow and shrink between
    // calls, and leftovers from a larger case would show up as a difference.
    auto shaders = GpuGridGenerator::init(kShaders);
    ASSERT_TRUE(shaders.ok()) << shaders.error();
    for (const auto& c : path_cases()) {
        auto on_gpu = shaders.value().compute_grid_points_reusing_buffers(c.points, c.over_sample, c.extent, c.axis);
        ASSERT_TRUE(on_gpu.ok()) << c.what << ": " << on_gpu.error();
        const auto dims = grid_dimensions(c.points.size(), c.over_sample, c.extent, c.axis).value();
        std::vector<Point> clamped;
        // This test calls the host assignment directly, so it clamps the points itself before
        // handing them over.
        for (const auto& p : c.points)
            clamped.push_back({greedy_reference::clamp_unit(p[0]), greedy_reference::clamp_unit(p[1])});
        const auto on_host = assign_on_host(clamped, dims);
        EXPECT_EQ(first_difference(on_host, on_gpu.value()), "") << c.what;

        std::set<std::vector<float>> distinct;
        for (const auto& p : on_host) distinct.insert({p[0], p[1]});
        // Points with a NaN keep cell 0 even when it is taken, so one cell per point can only be
        // demanded of inputs without them. The check runs on the clamped points, where infinities
        // have already become 0 or 1.
        const bool numbers = std::none_of(clamped.begin(), clamped.end(),
                                          [](const Point& p) { return std::isnan(p[0]) || std::isnan(p[1]); });
        if (numbers) {
            EXPECT_EQ(distinct.size(), c.points.size()) << c.what << ": one cell per point";
        }
    }
}

TEST(GridPaths, CpuAdapterAssignsOnTheHost) {
    if (!chosen_adapter_is_cpu()) GTEST_SKIP() << "the chosen adapter is a GPU";
    auto generator = GpuGridGenerator::init();
    ASSERT_TRUE(generator.ok()) << generator.error();
    EXPECT_EQ(generator.value().path(), GridPath::Host);
    EXPECT_EQ(generator.value().adapter_info().type, platform::gpu::AdapterType::Cpu);
    auto shaders = GpuGridGenerator::init(kShaders);
    ASSERT_TRUE(shaders.ok()) << shaders.error();
    // Here both sides go through the public call with raw points, so clamping and sizing on the
    // host path are covered too.
    for (const auto& c : path_cases()) {
        auto on_host = generator.value().compute_grid_points_reusing_buffers(c.points, c.over_sample, c.extent, c.axis);
        auto on_gpu = shaders.value().compute_grid_points_reusing_buffers(c.points, c.over_sample, c.extent, c.axis);
        ASSERT_TRUE(on_host.ok() && on_gpu.ok()) << c.what;
        EXPECT_EQ(first_difference(on_host.value(), on_gpu.value()), "") << c.what;
    }
}

TEST(GridWithoutGpu, InitFailsWithNoSuitableAdapter) {
    // The host path too: it runs only for a CPU adapter, never for none.
    for (const GridOptions& options : {GridOptions{}, kShaders}) {
        // This first success shows that the machine has a working driver, so the failure that
        // follows comes from the variable and not from the setup.
        ASSERT_TRUE(GpuGridGenerator::init(options).ok());
        ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
        auto generator = GpuGridGenerator::init(options);
        ::unsetenv("VK_ICD_FILENAMES");
        ASSERT_FALSE(generator.ok());
        EXPECT_EQ(generator.error(), "request_adapter failed: no suitable adapter");
        EXPECT_TRUE(GpuGridGenerator::init(options).ok()) << "the driver is back";
    }
}

TEST(GridWithoutGpu, StartUpProbeDoesNotPinTheDriverChoice) {
    // The background probe runs while no driver is selectable; the calls that
    // follow still see the drivers as they are when they run.
    ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    // The variable must be set before the probe starts and stay set through the first init.
    // Otherwise the probe could find a driver, and the test would no longer cover a probe that
    // came up empty.
    warm_up_in_background();
    auto without = GpuGridGenerator::init();
    ::unsetenv("VK_ICD_FILENAMES");
    ASSERT_FALSE(without.ok());
    EXPECT_EQ(without.error(), "request_adapter failed: no suitable adapter");
    auto with = GpuGridGenerator::init();
    ASSERT_TRUE(with.ok()) << with.error();
    auto cells =
        with.value().compute_grid_points_reusing_buffers(std::vector<Point>{{0.1f, 0.2f}, {0.9f, 0.8f}}, 1, 0, 0);
    ASSERT_TRUE(cells.ok()) << cells.error();
    EXPECT_EQ(cells.value().size(), 2u);
}

} // namespace
} // namespace render::compute_grid
