/*
 * Assigns points in the unit square to cells of a grid, either with two GPU compute passes or on
 * the host. init picks the path: a software adapter leads to the host unless the options ask for
 * shaders there, and a real device gets its pipelines built once. Each compute call then sizes the
 * grid, clamps the points, fills a point-by-cell cost matrix, assigns points from it and reads the
 * result back. The adapter choice is cached for the whole process behind a mutex, and the
 * background warm-up fills that cache early.
 */
#include "render/compute_grid/compute_grid.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "render/compute_grid/host_assignment.hpp"

namespace render::compute_grid {

extern const std::uint32_t kGridCostSpirv[];
extern const std::size_t kGridCostSpirv_words;
extern const std::uint32_t kGridAssignmentSpirv[];
extern const std::size_t kGridAssignmentSpirv_words;

namespace gpu = platform::gpu;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kWorkgroupSide = 8;

// An overflowing product becomes the largest value, so an absurd request still fails the size
// checks instead of wrapping round to a small grid.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

// Rounds up without forming a + b - 1, which could overflow near the top of the range: 9 by 8
// gives 2. b must not be zero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Copied byte for byte into the uniform buffer that both passes bind, so field order and size are
// part of the contract with the shaders.
struct GridUniforms {
    std::uint32_t point_count;
    std::uint32_t cell_count;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(GridUniforms) == 16);

// As points_per_dispatch in grid_assignment.wgsl.
std::uint32_t assignment_points_per_dispatch(std::uint32_t cell_count) {
    // With 1024 cells a point costs 16 + 64 + 2 = 82 steps, so 32768 / 82 gives 399 points per
    // dispatch. When one point exceeds the budget the quotient is 0, and raising it to 1 keeps the
    // dispatches advancing and the caller's division valid.
    constexpr std::uint32_t lanes = 64, loop_budget = 32768;
    const std::uint32_t per_point = (cell_count + lanes - 1) / lanes + lanes + 2;
    return std::max<std::uint32_t>(loop_budget / per_point, 1);
}

float clamp_unit(float v) {
    // NaN passes through unchanged, while infinities end up at 0 or 1.
    if (std::isnan(v)) return v;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The loader's choice of drivers, from the variables it reads them from.
std::string driver_environment() {
    std::string key;
    for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LOADER_DRIVERS_SELECT",
                             "VK_LOADER_DRIVERS_DISABLE"}) {
        const char* value = std::getenv(name);
        key += value ? value : "";
        // The separator keeps the variables apart, so moving a value from one variable to the next
        // changes the key. An unset variable and an empty one give the same key.
        key += '\0';
    }
    return key;
}

// The process's look at the drivers. Its instance stays alive, so the drivers
// stay loaded for every later instance and device: loading them (the software
// rasteriser relocates a whole compiler) costs more than a whole layout. Never
// destroyed: at exit the drivers' own static objects may already be gone.
struct DriverProbe {
    // Guards the three fields below, which are replaced together.
    std::mutex mutex;
    std::optional<std::string> probed_for;
    std::optional<gpu::Instance> instance;
    // The outer optional is empty until the first probe; the inner result can hold an error, so a
    // failed probe is remembered too.
    std::optional<gpu::Result<gpu::AdapterInfo>> answer;
};

DriverProbe& driver_probe() {
    static auto* probe = new DriverProbe;
    return *probe;
}

// The adapter request_adapter() would choose, or its error, kept for as long
// as the driver selection stays the same.
gpu::Result<gpu::AdapterInfo> chosen_adapter() {
    DriverProbe& probe = driver_probe();
    // Held during the probe itself: a caller arriving while the warm-up is still loading drivers
    // waits and takes its answer rather than loading them a second time. A cached error is
    // returned again until one of the driver variables changes.
    std::lock_guard lock(probe.mutex);
    std::string environment = driver_environment();
    if (!probe.answer || probe.probed_for != environment) {
        gpu::Instance instance = gpu::Instance::create();
        auto adapter = instance.request_adapter();
        probe.answer = adapter ? gpu::Result<gpu::AdapterInfo>(adapter.value().info())
                               : gpu::Result<gpu::AdapterInfo>(gpu::Error{adapter.error()});
        probe.instance = std::move(instance);
        probe.probed_for = std::move(environment);
    }
    return *probe.answer;
}

} // namespace

gpu::Result<GridDimensions> grid_dimensions(std::uint64_t n, std::uint64_t over_sample, std::uint64_t extent,
                                            std::uint64_t axis) {
    // An over_sample of 0 counts as 1. For 10 points and no extent, x is 10, the width is
    // ceil(3.16) = 4 and the height ceil(10 / 4) = 3, so 12 cells. With extent 5 and axis 0 the
    // grid is 5 wide and 2 high; any other axis value makes it 2 wide and 5 high.
    const std::uint64_t cells_wanted = saturating_mul(n, std::max<std::uint64_t>(over_sample, 1));
    // At least two cells even for a single point, which then gets a grid of 2 by 1.
    const std::uint64_t x = std::max<std::uint64_t>(cells_wanted, 2);
    GridDimensions dims;
    if (extent > 0) {
        const std::uint64_t other = std::max<std::uint64_t>(ceil_div(x, extent), 1);
        dims.width = axis == 0 ? extent : other;
        dims.height = axis == 0 ? other : extent;
    } else {
        dims.width =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(x)))), 1);
        dims.height = std::max<std::uint64_t>(ceil_div(x, dims.width), 1);
    }
    // Never below n, so the points cannot outnumber the cells.
    dims.cell_count = std::max(saturating_mul(dims.width, dims.height), n);

    std::uint64_t entries;
    if (__builtin_mul_overflow(n, dims.cell_count, &entries)) return gpu::Error{kTooLargeError};
    // What one device can hold: the cost matrix in one storage binding and
    // both dispatch dimensions within the workgroup-count limit.
    const gpu::Limits& limits = gpu::kDefaultLimits;
    // Dividing the limit by the element size avoids multiplying entries by 4, which could
    // overflow. The width and height tests make the later narrowing to 32 bits lossless.
    if (entries > limits.max_storage_buffer_binding_size / sizeof(float) ||
        ceil_div(n, kWorkgroupSide) > limits.max_compute_workgroups_per_dimension ||
        ceil_div(dims.cell_count, kWorkgroupSide) > limits.max_compute_workgroups_per_dimension ||
        dims.width > std::numeric_limits<std::uint32_t>::max() ||
        dims.height > std::numeric_limits<std::uint32_t>::max())
        return gpu::Error{kTooLargeError};
    return dims;
}

namespace {

// The warm-up thread, joined when the thread that started it ends. exit()
// destroys the exiting thread's thread_local objects before any static object,
// atexit function or library finaliser runs; without the join it would tear
// down the loader, the drivers and the compiler they bring while the warm-up
// is still loading or initialising them (heap corruption, duplicate
// command-line options, hangs).
struct WarmUpThread {
    std::thread thread;
    ~WarmUpThread() {
        if (thread.joinable()) thread.join();
    }
};

} // namespace

void warm_up_in_background() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Belongs to the first thread that calls this function, because later calls skip the
        // lambda. That thread's end waits for the probe to finish, so a short-lived caller may be
        // held up by driver loading.
        thread_local WarmUpThread warm_up;
        // The result is dropped because its value lies in the cache: the next chosen_adapter call
        // finds the answer ready.
        warm_up.thread = std::thread([] { (void)chosen_adapter(); });
    });
}

gpu::Result<GpuGridGenerator> GpuGridGenerator::init(const GridOptions& options) {
    // With shaders_on_cpu_adapter set, the cached choice is skipped and a software adapter gets a
    // device and pipelines like a hardware one.
    if (!options.shaders_on_cpu_adapter) {
        auto chosen = chosen_adapter();
        if (!chosen) return gpu::Error{chosen.error()};
        if (chosen.value().type == gpu::AdapterType::Cpu) {
            // A host generator has no device, queue or pipelines, so the compute method must
            // branch on mPath before it uses them.
            GpuGridGenerator g;
            g.mPath = GridPath::Host;
            g.mAdapter = chosen.value();
            g.mDeviceLabel = kHostDeviceLabel;
            return g;
        }
    }

    auto adapter = gpu::Instance::create().request_adapter();
    if (!adapter) return gpu::Error{adapter.error()};
    auto device = adapter.value().request_device({"gpu-grid-device"});
    if (!device) return gpu::Error{device.error()};

    // Filled step by step but returned only at the end; a failure in between drops it, so a caller
    // never receives a generator with some pipelines missing.
    GpuGridGenerator g;
    g.mAdapter = adapter.value().info();
    g.mDeviceLabel = device.value().label();
    g.mDevice = std::move(device.value());
    g.mQueue = g.mDevice.queue();
    auto& d = g.mDevice;

    auto cost_shader = d.create_shader_module("gpu-grid-shader", {kGridCostSpirv, kGridCostSpirv_words});
    if (!cost_shader) return gpu::Error{cost_shader.error()};
    auto assignment_shader =
        d.create_shader_module("gpu-grid-assignment-shader", {kGridAssignmentSpirv, kGridAssignmentSpirv_words});
    if (!assignment_shader) return gpu::Error{assignment_shader.error()};

    using gpu::BindingType;
    // The binding numbers must agree with the bind groups made in the compute method: points,
    // costs and uniforms here; costs, used cells, output and uniforms for the assignment. The
    // costs are writable in the first layout and read-only in the second.
    auto cost_layout = d.create_bind_group_layout(
        "gpu-grid-bgl", {{0, BindingType::ReadOnlyStorage}, {1, BindingType::Storage}, {2, BindingType::Uniform}});
    if (!cost_layout) return gpu::Error{cost_layout.error()};
    auto assignment_layout = d.create_bind_group_layout("gpu-grid-assignment-bgl", {{0, BindingType::ReadOnlyStorage},
                                                                                    {1, BindingType::Storage},
                                                                                    {2, BindingType::Storage},
                                                                                    {3, BindingType::Uniform}});
    if (!assignment_layout) return gpu::Error{assignment_layout.error()};

    auto cost_pipeline_layout = d.create_pipeline_layout("gpu-grid-pipeline-layout", {cost_layout.value()});
    if (!cost_pipeline_layout) return gpu::Error{cost_pipeline_layout.error()};
    auto assignment_pipeline_layout =
        d.create_pipeline_layout("gpu-grid-assignment-pipeline-layout", {assignment_layout.value()});
    if (!assignment_pipeline_layout) return gpu::Error{assignment_pipeline_layout.error()};

    auto cost_pipeline =
        d.create_compute_pipeline("gpu-grid-pipeline", cost_pipeline_layout.value(), cost_shader.value(), "main");
    if (!cost_pipeline) return gpu::Error{cost_pipeline.error()};
    auto assignment_pipeline = d.create_compute_pipeline(
        "gpu-grid-assignment-pipeline", assignment_pipeline_layout.value(), assignment_shader.value(), "main");
    if (!assignment_pipeline) return gpu::Error{assignment_pipeline.error()};

    // The bind group layouts are kept because every GPU run builds new bind groups from them. The
    // shader modules and pipeline layouts are needed only to create the pipelines.
    g.mCostLayout = std::move(cost_layout.value());
    g.mAssignmentLayout = std::move(assignment_layout.value());
    g.mCostPipeline = std::move(cost_pipeline.value());
    g.mAssignmentPipeline = std::move(assignment_pipeline.value());
    return g;
}

gpu::Result<std::vector<Point>> GpuGridGenerator::compute_grid_points_reusing_buffers(std::span<const Point> points,
                                                                                      std::uint64_t over_sample,
                                                                                      std::uint64_t extent,
                                                                                      std::uint64_t axis) {
    const std::uint64_t n = points.size();
    // Leaves before any sizing, since an empty input would otherwise lead to zero-sized buffers.
    if (n == 0) return std::vector<Point>{};
    // Checked ahead of the path choice, so the device limits bound the host path as well and both
    // refuse the same sizes.
    auto dims_result = grid_dimensions(n, over_sample, extent, axis);
    if (!dims_result) return gpu::Error{dims_result.error()};
    const GridDimensions dims = dims_result.value();

    // The caller's points are read-only, so clamping works on a copy that both paths then use.
    std::vector<Point> clamped(points.begin(), points.end());
    for (auto& p : clamped) p = {clamp_unit(p[0]), clamp_unit(p[1])};
    if (mPath == GridPath::Host) return assign_on_host(clamped, dims);

    const GridUniforms uniforms{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(dims.cell_count),
                                static_cast<std::uint32_t>(dims.width), static_cast<std::uint32_t>(dims.height)};

    auto& d = mDevice;
    using namespace gpu::usage;
    auto point_buffer =
        d.create_buffer_init("gpu-grid-point-buffer", std::as_bytes(std::span<const Point>(clamped)), Storage);
    if (!point_buffer) return gpu::Error{point_buffer.error()};
    // One 4-byte cost for each pair of point and cell. With 10 points and 12 cells this is 480
    // bytes, the used buffer 48 and the output 80, at two 4-byte values per point.
    auto cost_buffer = d.create_buffer({"gpu-grid-cost-buffer", 4 * n * dims.cell_count, Storage | CopySrc});
    if (!cost_buffer) return gpu::Error{cost_buffer.error()};
    auto used_buffer = d.create_buffer({"gpu-grid-used-buffer", 4 * dims.cell_count, Storage});
    if (!used_buffer) return gpu::Error{used_buffer.error()};
    auto output_buffer = d.create_buffer({"gpu-grid-output-buffer", 8 * n, Storage | CopySrc});
    if (!output_buffer) return gpu::Error{output_buffer.error()};
    auto params_buffer = d.create_buffer_init("gpu-grid-params-buffer", gpu::as_bytes(uniforms), Uniform);
    if (!params_buffer) return gpu::Error{params_buffer.error()};
    auto readback = d.create_buffer({"gpu-grid-readback", 8 * n, MapRead | CopyDst});
    if (!readback) return gpu::Error{readback.error()};

    auto cost_group =
        d.create_bind_group("gpu-grid-bind-group", mCostLayout,
                            {{0, point_buffer.value()}, {1, cost_buffer.value()}, {2, params_buffer.value()}});
    if (!cost_group) return gpu::Error{cost_group.error()};
    auto assignment_group = d.create_bind_group(
        "gpu-grid-assignment-bind-group", mAssignmentLayout,
        {{0, cost_buffer.value()}, {1, used_buffer.value()}, {2, output_buffer.value()}, {3, params_buffer.value()}});
    if (!assignment_group) return gpu::Error{assignment_group.error()};

    auto encoder = d.create_command_encoder("gpu-grid-encoder");
    {
        auto pass = encoder.begin_compute_pass("gpu-grid-pass");
        pass.set_pipeline(mCostPipeline);
        pass.set_bind_group(0, cost_group.value());
        // One workgroup covers 8 points by 8 cells, so 10 points and 12 cells need 2 by 2 groups.
        // The cell count is widened first so that adding 7 cannot wrap.
        pass.dispatch_workgroups(
            std::max<std::uint32_t>((uniforms.point_count + 7) / 8, 1),
            std::max<std::uint32_t>(static_cast<std::uint32_t>((std::uint64_t{uniforms.cell_count} + 7) / 8), 1), 1);
        pass.end();
    }
    {
        // Recorded after the cost pass because it reads the matrix that pass writes.
        auto pass = encoder.begin_compute_pass("gpu-grid-assignment-pass");
        pass.set_pipeline(mAssignmentPipeline);
        pass.set_bind_group(0, assignment_group.value());
        // Dispatches in order, each assigning the next run of points.
        const std::uint32_t per_dispatch = assignment_points_per_dispatch(uniforms.cell_count);
        // 1000 points at 399 per dispatch make 3 dispatches. Each is a single workgroup whose base
        // x is k, which tells the shader which run of points to take. Splitting the work keeps
        // each dispatch near the loop budget.
        const std::uint32_t dispatches = (uniforms.point_count + per_dispatch - 1) / per_dispatch;
        for (std::uint32_t k = 0; k < dispatches; ++k) pass.dispatch_workgroups_from({k, 0, 0}, 1, 1, 1);
        pass.end();
    }
    // The result goes through a separate buffer because map-read usage combines only with
    // copy-destination, not with storage.
    encoder.copy_buffer_to_buffer(output_buffer.value(), 0, readback.value(), 0, 8 * n);
    auto commands = encoder.finish();
    if (!commands) return gpu::Error{commands.error()};
    if (auto submitted = mQueue.submit(std::move(commands.value())); !submitted) return gpu::Error{submitted.error()};

    // One-shot channel: a callback destroyed without being called breaks the promise.
    auto promise = std::make_shared<std::promise<std::optional<gpu::MapError>>>();
    auto mapped = promise->get_future();
    readback.value().map_async([promise](std::optional<gpu::MapError> error) { promise->set_value(error); });
    // Leaves the callback as the only owner of the promise. If this reference stayed, a dropped
    // callback would not break the promise and get() below would wait forever.
    promise.reset();
    (void)d.poll_wait(); // a lost device reaches the mapping as its error
    // Still pending after the poll, so unmapping cancels the request and settles the future before
    // get() is called.
    if (mapped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) readback.value().unmap();
    std::optional<gpu::MapError> map_error;
    try {
        // Throws future_error when the callback was destroyed uncalled, which becomes an ordinary
        // error result.
        map_error = mapped.get();
    } catch (const std::future_error&) {
        return gpu::Error{"gpu map callback dropped"};
    }
    if (map_error) return gpu::Error{std::string("gpu map_async failed: ") + gpu::name(*map_error)};

    auto bytes = readback.value().mapped_range();
    std::vector<Point> result(n);
    // Bounded by the smaller size, so a short mapping cannot cause a read past its end. The copy
    // must precede unmap, which invalidates the mapped bytes.
    std::memcpy(result.data(), bytes.data(), std::min<std::size_t>(bytes.size(), result.size() * sizeof(Point)));
    readback.value().unmap();
    return result;
}

} // namespace render::compute_grid
