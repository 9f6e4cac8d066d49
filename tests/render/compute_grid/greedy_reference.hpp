/*
 * Serves as the yardstick for the grid tests: it scans every free cell for each point in input
 * order, so its work grows with points times cells. Lattice positions are computed once up front,
 * and clamping is applied inside the assignment, so callers pass raw points.
 */
#pragma once
// CPU reference of the greedy grid assignment, for tests and benchmarks: the
// same float arithmetic as the shaders, one point after another.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace greedy_reference {

using Point = std::array<float, 2>;

inline float clamp_unit(float v) { return std::isnan(v) ? v : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)); }

inline Point cell_position(std::uint64_t cell, std::uint64_t width, std::uint64_t height) {
    const auto column = static_cast<float>(cell % width);
    const auto row = static_cast<float>(cell / width);
    // Cells run row by row: on a 4 x 3 lattice cell 5 is column 1, row 1, at (1/3, 1/2). A side of
    // one cell would give 0 / 0, hence the fixed 0.
    return {width > 1 ? column / static_cast<float>(width - 1) : 0.0f,
            height > 1 ? row / static_cast<float>(height - 1) : 0.0f};
}

// Cell index of every point.
inline std::vector<std::uint64_t> assign(const std::vector<Point>& points, std::uint64_t width, std::uint64_t height,
                                         std::uint64_t cell_count) {
    std::vector<Point> cells(cell_count);
    for (std::uint64_t c = 0; c < cell_count; ++c) cells[c] = cell_position(c, width, height);
    std::vector<char> used(cell_count, 0);
    std::vector<std::uint64_t> result;
    result.reserve(points.size());
    for (const Point& raw : points) {
        const Point p{clamp_unit(raw[0]), clamp_unit(raw[1])};
        std::uint64_t best = 0;
        float best_cost = 1e38f;
        for (std::uint64_t c = 0; c < cell_count; ++c) {
            if (used[c]) continue;
            const float dx = p[0] - cells[c][0];
            const float dy = p[1] - cells[c][1];
            const float cost = dx * dx + dy * dy;
            // The strict comparison keeps the lower index on ties. It is also false for a NaN
            // cost, so such a point ends with cell 0.
            if (cost < best_cost) {
                best = c;
                best_cost = cost;
            }
        }
        used[best] = 1;
        result.push_back(best);
    }
    return result;
}

} // namespace greedy_reference
