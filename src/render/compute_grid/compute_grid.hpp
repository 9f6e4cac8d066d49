#pragma once
// Grid layout on the GPU: every point gets its own cell of a width x height
// lattice, greedily in point order, nearest free cell first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gpu/gpu.hpp"

namespace render::compute_grid {

using Point = std::array<float, 2>;

inline constexpr const char* kTooLargeError = "grid cost matrix too large";

struct GridDimensions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t cell_count = 0;
};

// The lattice for `point_count` >= 1 points. Fails with kTooLargeError when
// the cost matrix or a dispatch would not fit the GPU layer's default limits.
platform::gpu::Result<GridDimensions> grid_dimensions(std::uint64_t point_count, std::uint64_t over_sample,
                                                      std::uint64_t extent, std::uint64_t axis);

// Device, queue, layouts and both pipelines; built for one layout call.
class GpuGridGenerator {
public:
    static platform::gpu::Result<GpuGridGenerator> init();

    // Grid positions in input order; points are clamped to [0, 1] first.
    platform::gpu::Result<std::vector<Point>> compute_grid_points_reusing_buffers(std::span<const Point> points,
                                                                                  std::uint64_t over_sample,
                                                                                  std::uint64_t extent,
                                                                                  std::uint64_t axis);

    const platform::gpu::Device& device() const { return mDevice; }

private:
    platform::gpu::Device mDevice;
    platform::gpu::Queue mQueue;
    platform::gpu::BindGroupLayout mCostLayout;
    platform::gpu::BindGroupLayout mAssignmentLayout;
    platform::gpu::ComputePipeline mCostPipeline;
    platform::gpu::ComputePipeline mAssignmentPipeline;
};

} // namespace render::compute_grid
