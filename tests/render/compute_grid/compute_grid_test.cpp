#include "render/compute_grid/compute_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>

#include "greedy_reference.hpp"

namespace render::compute_grid {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DimensionCase {
    std::uint64_t n, over_sample, extent, axis;
    std::uint64_t width, height, cells;
};

TEST(GridDimensions, MatchTheLattice) {
    const DimensionCase cases[] = {
        {10, 1, 0, 0, 4, 3, 12},  {10, 1, 5, 0, 5, 2, 10},   {10, 1, 5, 1, 2, 5, 10},
        {1, 1, 0, 0, 2, 1, 2},    {1, 0, 0, 0, 2, 1, 2},     {10, 0, 0, 0, 4, 3, 12},
        {1, 1, 5, 0, 5, 1, 5},    {1, 1, 5, 7, 1, 5, 5},     {10, 2, 0, 0, 5, 4, 20},
        {9, 1, 0, 0, 3, 3, 9},    {7, 1, 3, 0, 3, 3, 9},     {5000, 1, 0, 0, 71, 71, 5041},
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
    const std::uint64_t big = std::uint64_t{1} << 33;
    const struct {
        std::uint64_t n, over_sample, extent;
    } cases[] = {
        {big, big, 0},     // n x cells overflows 64 bits
        {1, 600000, 0},    // 600,000 cells: more than 65,535 workgroups of 8
        {6000, 1, 0},      // 36M costs: over one 128 MiB binding
        {1, 1, 600000},    // a 600,000-column strip
        {3, big, 0},       // saturating cell count
    };
    for (const auto& c : cases) {
        auto dims = grid_dimensions(c.n, c.over_sample, c.extent, 0);
        ASSERT_FALSE(dims.ok()) << c.n << " " << c.over_sample << " " << c.extent;
        EXPECT_EQ(dims.error(), "grid cost matrix too large");
    }
    EXPECT_TRUE(grid_dimensions(5776, 1, 0, 0).ok());   // 5776 x 5776 costs: just under 128 MiB
    EXPECT_FALSE(grid_dimensions(5780, 1, 0, 0).ok());  // 5780 x 5852 costs: just over
}

class GridOnGpu : public ::testing::Test {
protected:
    std::vector<Point> layout(const std::vector<Point>& points, std::uint64_t over_sample, std::uint64_t extent = 0,
                              std::uint64_t axis = 0) {
        auto generator = GpuGridGenerator::init();
        EXPECT_TRUE(generator.ok()) << generator.error();
        if (!generator.ok()) return {};
        auto result = generator.value().compute_grid_points_reusing_buffers(points, over_sample, extent, axis);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? result.value() : std::vector<Point>{};
    }
};

TEST_F(GridOnGpu, OnePointOnTwoCellsTiesGoToTheLowerCell) {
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
    const struct {
        std::uint64_t extent, axis, width, height;
    } cases[] = {{0, 0, 4, 3}, {5, 0, 5, 2}, {5, 1, 2, 5}};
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
    std::mt19937 rng(42);
    std::normal_distribution<float> cluster(0.5f, 0.2f);
    for (const auto& c : cases) {
        std::vector<Point> points(c.n);
        for (auto& p : points) p = {cluster(rng), cluster(rng)};  // some fall outside [0, 1]
        auto dims = grid_dimensions(points.size(), c.over_sample, 0, 0).value();
        auto out = layout(points, c.over_sample);
        ASSERT_EQ(out.size(), points.size());
        const auto cells = greedy_reference::assign(points, dims.width, dims.height, dims.cell_count);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (out[i] != greedy_reference::cell_position(cells[i], dims.width, dims.height)) ++mismatches;
        EXPECT_EQ(mismatches, 0u) << c.n << " points, overSample " << c.over_sample;
    }
}

TEST_F(GridOnGpu, TooLargeFailsBeforeAnyGpuWork) {
    auto generator = GpuGridGenerator::init();
    ASSERT_TRUE(generator.ok()) << generator.error();
    EXPECT_EQ(generator.value().device().label(), "gpu-grid-device");
    auto result = generator.value().compute_grid_points_reusing_buffers(std::vector<Point>{{0.5f, 0.5f}}, 600000, 0, 0);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "grid cost matrix too large");
}

TEST(GridWithoutGpu, InitFailsWithNoSuitableAdapter) {
    ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    auto generator = GpuGridGenerator::init();
    ::unsetenv("VK_ICD_FILENAMES");
    ASSERT_FALSE(generator.ok());
    EXPECT_EQ(generator.error(), "request_adapter failed: no suitable adapter");
}

} // namespace
} // namespace render::compute_grid
