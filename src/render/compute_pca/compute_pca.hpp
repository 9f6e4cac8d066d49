#pragma once
// The process-wide GPU PCA pipeline, set up by its first user. Nothing
// dispatches it yet, so the analysis (whose map comes from the CPU PCA)
// never asks for it and pays nothing for the device set-up.
#include <memory>
#include <stdexcept>

#include "platform/gpu/gpu.hpp"

namespace render::compute_pca {

struct GpuPca {
    platform::gpu::Device device;
    platform::gpu::Queue queue;
    platform::gpu::ShaderModule shader;
    platform::gpu::BindGroupLayout bind_group_layout;
    platform::gpu::PipelineLayout pipeline_layout;
    platform::gpu::ComputePipeline pipeline;
};

// Builds a fresh device "gpu-pca-device" and the pipeline "pca-pipeline".
platform::gpu::Result<std::shared_ptr<const GpuPca>> gpu_pca_setup();

// The once-initialised pipeline. Concurrent first callers share one set-up; a
// failed set-up leaves the cell empty so the next call tries again. Error
// text: "failed to init GPU PCA: " + the set-up's error.
platform::gpu::Result<std::shared_ptr<const GpuPca>> gpu_pca_init();

// As gpu_pca_init, throwing GpuPcaInitError on failure, for a job that
// cannot go on without the pipeline.
struct GpuPcaInitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
const GpuPca& require_gpu_pca();

} // namespace render::compute_pca
