#pragma once
// The grid a layout snaps onto: cells numbered row-major over width columns.
#include <array>
#include <cstdint>

namespace render::compute_grid {

using Point = std::array<float, 2>;

struct GridDimensions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t cell_count = 0;
};

} // namespace render::compute_grid
