/*
 * Builds a compute pipeline on a device of its own and shares one read-only instance across the
 * process. gpu_pca_setup makes a fresh set on each call and touches no shared state. gpu_pca_init
 * keeps the first successful set in gCell, guarded by gCellMutex, and require_gpu_pca turns its
 * error into an exception.
 */
#include "render/compute_pca/compute_pca.hpp"

#include <mutex>

namespace render::compute_pca {

// Without extern, a const at namespace scope would have internal linkage and need its initialiser
// here.
extern const std::uint32_t kPcaSpirv[];
extern const std::size_t kPcaSpirv_words;

namespace gpu = platform::gpu;

gpu::Result<std::shared_ptr<const GpuPca>> gpu_pca_setup() {
    auto adapter = gpu::Instance::create().request_adapter();
    if (!adapter) return gpu::Error{adapter.error()};
    auto device = adapter.value().request_device({"gpu-pca-device"});
    if (!device) return gpu::Error{device.error()};

    // Mutable only while it is being filled; callers get it as pointer to const, so no sharer can
    // replace a handle in use by another.
    auto pca = std::make_shared<GpuPca>();
    pca->device = std::move(device.value());
    pca->queue = pca->device.queue();
    // Refers to the device already moved to its final place, so everything below is created from
    // the one that is kept.
    auto& d = pca->device;

    auto shader = d.create_shader_module("gpu-pca-shader", {kPcaSpirv, kPcaSpirv_words});
    if (!shader) return gpu::Error{shader.error()};
    using gpu::BindingType;
    // Slot numbers and kinds have to agree with the bindings the shader declares, so a change on
    // either side needs the same change on the other.
    auto layout = d.create_bind_group_layout("pca-bind-group-layout", {
                                                                          {0, BindingType::ReadOnlyStorage},
                                                                          {1, BindingType::ReadOnlyStorage},
                                                                          {2, BindingType::ReadOnlyStorage},
                                                                          {3, BindingType::Storage},
                                                                          {4, BindingType::Uniform},
                                                                          {5, BindingType::Uniform},
                                                                      });
    if (!layout) return gpu::Error{layout.error()};
    auto pipeline_layout = d.create_pipeline_layout("pca-pipeline-layout", {layout.value()});
    if (!pipeline_layout) return gpu::Error{pipeline_layout.error()};
    auto pipeline = d.create_compute_pipeline("pca-pipeline", pipeline_layout.value(), shader.value(), "main");
    if (!pipeline) return gpu::Error{pipeline.error()};

    pca->shader = std::move(shader.value());
    pca->bind_group_layout = std::move(layout.value());
    pca->pipeline_layout = std::move(pipeline_layout.value());
    pca->pipeline = std::move(pipeline.value());
    return std::shared_ptr<const GpuPca>(std::move(pca));
}

namespace {
std::mutex gCellMutex;
std::shared_ptr<const GpuPca> gCell; // GPU_PCA: filled once, never emptied
} // namespace

gpu::Result<std::shared_ptr<const GpuPca>> gpu_pca_init() {
    // Held through the whole set-up: a second caller blocks here, then finds gCell filled instead
    // of building another device. The mutex is not recursive, so gpu_pca_setup must not call back
    // into this function.
    std::lock_guard lock(gCellMutex);
    if (gCell) return gCell;
    auto setup = gpu_pca_setup();
    if (!setup) return gpu::Error{"failed to init GPU PCA: " + setup.error()};
    gCell = setup.value();
    return gCell;
}

const GpuPca& require_gpu_pca() {
    auto cell = gpu_pca_init();
    if (!cell) throw GpuPcaInitError(cell.error());
    return *cell.value(); // the cell keeps it alive for the process
}

} // namespace render::compute_pca
