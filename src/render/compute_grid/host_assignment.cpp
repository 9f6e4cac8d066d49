#include "render/compute_grid/host_assignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace render::compute_grid {

namespace {

// Four cells side by side. Plain SSE2 or NEON, and no fused multiply-add
// (the file builds with -ffp-contract=off): the costs must round exactly as
// the cost shader's.
using Floats = float __attribute__((vector_size(16)));
constexpr std::uint32_t kLanes = 4;
// Cells per block: the scan finds a block's cheapest cost first and looks for
// its cell only when that beats the best so far.
constexpr std::uint32_t kBlockGroups = 16;
constexpr std::uint32_t kBlock = kBlockGroups * kLanes;

constexpr float kNoCost = 1e38f; // the assignment shader's starting cost
constexpr float kTaken = std::numeric_limits<float>::quiet_NaN();

} // namespace

std::vector<Point> assign_on_host(std::span<const Point> clamped, const GridDimensions& dims) {
    const auto width = static_cast<std::uint32_t>(dims.width);
    const auto height = static_cast<std::uint32_t>(dims.height);
    const auto cells = static_cast<std::uint32_t>(dims.cell_count);
    const std::uint32_t blocks = (cells + kBlock - 1) / kBlock;
    const std::uint32_t groups = blocks * kBlockGroups;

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
        // The first cell of the lowest cost, as the shader's strict-less scan
        // in cell order finds it; no cost below kNoCost (the point is not a
        // number) leaves cell 0.
        std::uint32_t cell = 0;
        float best = kNoCost;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const Floats* xs = &cell_x[b * kBlockGroups];
            const Floats* ys = &cell_y[b * kBlockGroups];
            Floats costs[kBlockGroups];
            // Two running minima, so one comparison need not wait for the last.
            Floats low_even = Floats{} + kNoCost, low_odd = low_even;
            for (std::uint32_t g = 0; g < kBlockGroups; g += 2) {
                const Floats dx_even = px - xs[g], dy_even = py - ys[g];
                const Floats dx_odd = px - xs[g + 1], dy_odd = py - ys[g + 1];
                costs[g] = dx_even * dx_even + dy_even * dy_even;
                costs[g + 1] = dx_odd * dx_odd + dy_odd * dy_odd;
                low_even = costs[g] < low_even ? costs[g] : low_even;
                low_odd = costs[g + 1] < low_odd ? costs[g + 1] : low_odd;
            }
            const Floats both = low_even < low_odd ? low_even : low_odd;
            const float block_low = std::min(std::min(both[0], both[1]), std::min(both[2], both[3]));
            if (!(block_low < best)) continue;
            best = block_low;
            for (std::uint32_t k = 0; k < kBlock; ++k) {
                if (costs[k / kLanes][k % kLanes] == block_low) {
                    cell = b * kBlock + k;
                    break;
                }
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
