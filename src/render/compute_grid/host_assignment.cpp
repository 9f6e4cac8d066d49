#include "render/compute_grid/host_assignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace render::compute_grid {

namespace {

// Four cells side by side, as in the shader's lanes. Plain SSE2 or NEON, and
// no fused multiply-add (the target builds with -ffp-contract=off): the costs
// must round exactly as the cost shader's.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr std::uint32_t kLanes = 4;

constexpr float kNoCost = 1e38f;  // the assignment shader's starting cost
constexpr float kTaken = std::numeric_limits<float>::quiet_NaN();

} // namespace

std::vector<Point> assign_on_host(std::span<const Point> clamped, const GridDimensions& dims) {
    const auto width = static_cast<std::uint32_t>(dims.width);
    const auto height = static_cast<std::uint32_t>(dims.height);
    const auto cells = static_cast<std::uint32_t>(dims.cell_count);
    const std::uint32_t groups = (cells + kLanes - 1) / kLanes;

    // Cell positions as the cost shader computes them. A taken cell's x is not
    // a number, so its cost compares false and the scan passes over it without
    // a branch; so does the padding after the last cell.
    std::vector<Floats> cell_x(groups), cell_y(groups);
    const auto x_divisor = static_cast<float>(std::max(width - 1, 1u));
    const auto y_divisor = static_cast<float>(std::max(height - 1, 1u));
    for (std::uint32_t c = 0; c < groups * kLanes; ++c) {
        cell_x[c / kLanes][c % kLanes] = c < cells ? static_cast<float>(c % width) / x_divisor : kTaken;
        cell_y[c / kLanes][c % kLanes] = c < cells ? static_cast<float>(c / width) / y_divisor : kTaken;
    }

    std::vector<Point> out(clamped.size());
    for (std::size_t i = 0; i < clamped.size(); ++i) {
        const float px = clamped[i][0];
        const float py = clamped[i][1];
        // Each lane keeps its first cheapest cell, as each shader lane does.
        Floats best_cost = {kNoCost, kNoCost, kNoCost, kNoCost};
        Ints best_group = {0, 0, 0, 0};
        for (std::uint32_t g = 0; g < groups; ++g) {
            const Floats dx = px - cell_x[g];
            const Floats dy = py - cell_y[g];
            const Floats cost = dx * dx + dy * dy;
            const Ints cheaper = cost < best_cost;
            best_cost = cheaper ? cost : best_cost;
            best_group = cheaper ? Ints{} + static_cast<std::int32_t>(g) : best_group;
        }
        // Then the cheapest lane, the lower cell among equal costs; a lane that
        // never took a cell (all costs not a number) does not count.
        std::uint32_t cell = 0;
        float cost = kNoCost;
        bool found = false;
        for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
            if (!(best_cost[lane] < kNoCost)) continue;
            const std::uint32_t candidate = static_cast<std::uint32_t>(best_group[lane]) * kLanes + lane;
            if (!found || best_cost[lane] < cost || (best_cost[lane] == cost && candidate < cell)) {
                cell = candidate;
                cost = best_cost[lane];
                found = true;
            }
        }
        cell_x[cell / kLanes][cell % kLanes] = kTaken;
        // Output positions as the assignment shader writes them.
        out[i] = {width > 1 ? static_cast<float>(cell % width) / static_cast<float>(width - 1) : 0.0f,
                  height > 1 ? static_cast<float>(cell / width) / static_cast<float>(height - 1) : 0.0f};
    }
    return out;
}

} // namespace render::compute_grid
