#pragma once
// The greedy cell assignment of the grid shaders, run on the host for
// adapters that are themselves the CPU: the same cells, bit for bit.
#include <span>
#include <vector>

#include "render/compute_grid/lattice.hpp"

namespace render::compute_grid {

// Grid positions of `clamped` (coordinates in [0, 1] or not a number), in
// input order. `dims` has width, height and cell_count within 32 bits and
// cell_count >= clamped.size(), as grid_dimensions() gives.
std::vector<Point> assign_on_host(std::span<const Point> clamped, const GridDimensions& dims);

} // namespace render::compute_grid
