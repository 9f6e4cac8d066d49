/*
 * Tests the GPU set-up for a PCA projection and the process-wide cell that holds it. The set-up
 * builds device, shader, layouts and pipeline; the cell wraps it, prefixes its errors and hands
 * every caller the same instance once one attempt has succeeded. The last test makes a set-up of
 * its own and runs the pipeline by hand: upload, dispatch, copy to a readable buffer, map, then
 * compare with a CPU projection.
 */
#include "render/compute_pca/compute_pca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace render::compute_pca {
namespace {

namespace gpu = platform::gpu;

TEST(GpuPcaSetup, BuildsTheLabelledDeviceAndLayout) {
    auto pca = gpu_pca_setup();
    ASSERT_TRUE(pca.ok()) << pca.error();
    const GpuPca& p = *pca.value();
    EXPECT_EQ(p.device.label(), "gpu-pca-device");
    EXPECT_EQ(p.shader.label(), "gpu-pca-shader");
    EXPECT_EQ(p.bind_group_layout.label(), "pca-bind-group-layout");
    EXPECT_EQ(p.pipeline_layout.label(), "pca-pipeline-layout");
    EXPECT_EQ(p.pipeline.label(), "pca-pipeline");
}

// The cell is process-wide, so its whole life is one test: failures leave it
// empty and are retried, then one set-up serves every later caller.
TEST(GpuPcaCell, RetriesAfterFailureThenFillsOnce) {
    ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    // The second attempt shows that an error is not stored in the cell: it must try again and fail
    // in the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto cell = gpu_pca_init();
        ASSERT_FALSE(cell.ok());
        EXPECT_EQ(cell.error(), "failed to init GPU PCA: request_adapter failed: no suitable adapter");
    }
    try {
        require_gpu_pca();
        ADD_FAILURE() << "no exception without a GPU";
    } catch (const GpuPcaInitError& e) {
        EXPECT_STREQ(e.what(), "failed to init GPU PCA: request_adapter failed: no suitable adapter");
    }
    ::unsetenv("VK_ICD_FILENAMES");

    // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
    // joins. Assertions stay on the main thread, where a fatal one can end the test.
    std::array<const GpuPca*, 4> seen{};
    std::vector<std::thread> analyses;
    for (std::size_t i = 0; i < seen.size(); ++i)
        analyses.emplace_back([&seen, i] {
            auto cell = gpu_pca_init();
            seen[i] = cell.ok() ? cell.value().get() : nullptr;
        });
    for (auto& t : analyses) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const GpuPca* p : seen) EXPECT_EQ(p, seen[0]);
    // The throwing accessor must hand out the same object as the cell, not a second set-up.
    EXPECT_EQ(&require_gpu_pca(), seen[0]);
    EXPECT_EQ(seen[0]->device.label(), "gpu-pca-device");

    // Once filled, the cell no longer needs the GPU.
    ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    auto later = gpu_pca_init();
    ::unsetenv("VK_ICD_FILENAMES");
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later.value().get(), seen[0]);
}

// Nothing in the program dispatches the pipeline; this checks its shader
// against the same projection on the CPU.
TEST(GpuPcaSetup, ShaderProjectsAndNormalises) {
    auto made = gpu_pca_setup();
    ASSERT_TRUE(made.ok()) << made.error();
    const GpuPca& p = *made.value();
    gpu::Device device = p.device;

    constexpr std::uint32_t n = 100, dim = 3;
    std::vector<float> features(n * dim);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = std::sin(0.37f * static_cast<float>(i)) * 4.0f;
    const std::vector<float> means = {0.5f, -0.25f, 1.0f};
    // Two rows of dim values, one per output axis: x uses entries 0 to 2 and y entries 3 to 5.
    const std::vector<float> components = {0.6f, 0.8f, 0.0f, -0.8f, 0.6f, 0.1f};
    for (std::uint32_t target_dim : {2u, 1u}) {
        const std::array<std::uint32_t, 4> params = {n, dim, target_dim, 0};
        // Laid out as minimum and span for x, then for y. An x of 0 maps to 2 * (0 + 3) / 6 - 1 =
        // 0. With the zero span, a y of -1 gives about 2,000,000 and is clamped to 1.
        const std::array<float, 4> norm = {-3.0f, 6.0f, -2.0f, 0.0f}; // span_y 0: divided by 1e-6

        using namespace gpu::usage;
        auto buf = [&](const char* label, std::span<const std::byte> bytes, gpu::BufferUsages u) {
            auto b = device.create_buffer_init(label, bytes, u);
            EXPECT_TRUE(b.ok()) << b.error();
            return b.value();
        };
        auto f = buf("features", std::as_bytes(std::span<const float>(features)), Storage);
        auto m = buf("means", std::as_bytes(std::span<const float>(means)), Storage);
        auto c = buf("components", std::as_bytes(std::span<const float>(components)), Storage);
        auto u = buf("params", gpu::as_bytes(params), Uniform);
        auto v = buf("norm", gpu::as_bytes(norm), Uniform);
        auto out = device.create_buffer({"out", 8 * n, Storage | CopySrc}).value();
        // A buffer that can be mapped for reading may not also be used as storage, so the result
        // is copied here first. Each point takes 8 bytes, two floats.
        auto back = device.create_buffer({"back", 8 * n, MapRead | CopyDst}).value();
        auto group = device.create_bind_group("pca-group", p.bind_group_layout,
                                              {{0, f}, {1, m}, {2, c}, {3, out}, {4, u}, {5, v}});
        ASSERT_TRUE(group.ok()) << group.error();
        auto encoder = device.create_command_encoder("pca-encoder");
        {
            // The pass must end before the encoder can record the copy, so it lives in its own
            // scope.
            auto pass = encoder.begin_compute_pass("pca-pass");
            pass.set_pipeline(p.pipeline);
            pass.set_bind_group(0, group.value());
            // Rounds up to whole groups of 64: (100 + 63) / 64 = 2. Plain division would give 1
            // and leave the last 36 points uncomputed.
            pass.dispatch_workgroups((n + 63) / 64);
        }
        encoder.copy_buffer_to_buffer(out, 0, back, 0, 8 * n);
        ASSERT_TRUE(p.queue.submit(encoder.finish().value()).ok());
        bool mapped = false;
        // The callback only runs while the device is polled, so the flag is checked after
        // poll_wait, and the bytes are read only once it is set.
        back.map_async([&](std::optional<gpu::MapError> e) { mapped = !e; });
        ASSERT_TRUE(device.poll_wait().ok());
        ASSERT_TRUE(mapped);
        std::vector<std::array<float, 2>> result(n);
        std::memcpy(result.data(), back.mapped_range().data(), 8 * n);

        for (std::uint32_t i = 0; i < n; ++i) {
            float x = 0, y = 0;
            for (std::uint32_t k = 0; k < dim; ++k) {
                const float centred = features[i * dim + k] - means[k];
                x += centred * components[k];
                y += centred * components[dim + k];
            }
            const float nx = std::clamp(2.0f * (x - norm[0]) / std::max(norm[1], 1e-6f) - 1.0f, -1.0f, 1.0f);
            // With one target dimension the shader must write 0 for y, although the second row of
            // components is still bound.
            const float ny =
                target_dim > 1 ? std::clamp(2.0f * (y - norm[2]) / std::max(norm[3], 1e-6f) - 1.0f, -1.0f, 1.0f) : 0.0f;
            // A tolerance is used because a shader may round differently from the CPU, for
            // instance by fusing a multiply and an add.
            EXPECT_NEAR(result[i][0], nx, 1e-5f) << i << " target_dim " << target_dim;
            EXPECT_NEAR(result[i][1], ny, 1e-5f) << i << " target_dim " << target_dim;
        }
    }
}

} // namespace
} // namespace render::compute_pca
