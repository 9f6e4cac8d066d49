#pragma once
// Grid layout on the GPU: every point gets its own cell of a width x height
// lattice, greedily in point order, nearest free cell first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "render/compute_grid/lattice.hpp"

namespace render::compute_grid {

inline constexpr const char* kTooLargeError = "grid cost matrix too large";

// What the generator reports as its device when the host does the work.
inline constexpr const char* kHostDeviceLabel = "cpu-grid-host";

// The lattice for `point_count` >= 1 points. Fails with kTooLargeError when
// the cost matrix or a dispatch would not fit the GPU layer's default limits.
platform::gpu::Result<GridDimensions> grid_dimensions(std::uint64_t point_count, std::uint64_t over_sample,
                                                      std::uint64_t extent, std::uint64_t axis);

// Loads the drivers and chooses the adapter on a thread of its own, once per
// process, so the first layout does not wait for it; that call takes the
// probe's answer (waiting for it if still under way). The bridge calls it
// at start-up, the desktop once its page has loaded, the command-line tool
// before a grid command.
// The calling thread's end (exit() included) waits for the probe to finish,
// so exit() from that thread never unloads drivers still in use.
void warm_up_in_background();

// Where the cost and assignment passes run.
enum class GridPath {
    Shaders, // on the adapter
    Host,    // on the calling thread: the adapter is itself the CPU
};

struct GridOptions {
    // A CPU adapter (a software rasteriser) normally leaves the work to the
    // host, where the same cells come out without the per-dispatch overhead.
    // Set to run the shaders there anyway, as tests do.
    bool shaders_on_cpu_adapter = false;
};

// Device, queue, layouts and both pipelines; built for one layout call. On a
// CPU adapter it holds none of them, only the adapter's description.
class GpuGridGenerator {
public:
    // Without a usable adapter: "request_adapter failed: no suitable adapter",
    // on either path.
    static platform::gpu::Result<GpuGridGenerator> init(const GridOptions& options = {});

    // Grid positions in input order; points are clamped to [0, 1] first.
    platform::gpu::Result<std::vector<Point>> compute_grid_points_reusing_buffers(std::span<const Point> points,
                                                                                  std::uint64_t over_sample,
                                                                                  std::uint64_t extent,
                                                                                  std::uint64_t axis);

    GridPath path() const { return mPath; }
    const platform::gpu::AdapterInfo& adapter_info() const { return mAdapter; }
    // The device's label ("gpu-grid-device"), or kHostDeviceLabel on the host.
    const std::string& device_label() const { return mDeviceLabel; }

private:
    GridPath mPath = GridPath::Shaders;
    platform::gpu::AdapterInfo mAdapter;
    std::string mDeviceLabel;
    platform::gpu::Device mDevice;
    platform::gpu::Queue mQueue;
    platform::gpu::BindGroupLayout mCostLayout;
    platform::gpu::BindGroupLayout mAssignmentLayout;
    platform::gpu::ComputePipeline mCostPipeline;
    platform::gpu::ComputePipeline mAssignmentPipeline;
};

} // namespace render::compute_grid
