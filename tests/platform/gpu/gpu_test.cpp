/*
 * Runs the GPU layer against a real Vulkan driver, from choosing an adapter to reading results
 * back. Work follows one path: create buffers, a pipeline and a bind group, record a pass and a
 * copy, finish the encoder, submit, then map a readback buffer and poll until its callback has
 * run. Recording mistakes do not show at the call that makes them but as an error from finish or
 * submit. Other tests cover missing drivers, limits and usages, and how often and when map
 * callbacks fire.
 */
#include "platform/gpu/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>

namespace platform_gpu_test {
// Compiled SPIR-V defined elsewhere, with its length in 32-bit words, not bytes. Without extern
// these const names would be local to this source file. The compute test expects the shader to
// write 2 * i + 1 for the input value i.
extern const std::uint32_t kDoubleSpirv[];
extern const std::size_t kDoubleSpirv_words;
} // namespace platform_gpu_test

namespace platform::gpu {
namespace {

using platform_gpu_test::kDoubleSpirv;
using platform_gpu_test::kDoubleSpirv_words;

// The instance and adapter are locals, so the returned device has to work after both are gone.
Device make_device(const std::string& label = "test-device") {
    auto adapter = Instance::create().request_adapter();
    EXPECT_TRUE(adapter.ok()) << adapter.error();
    auto device = adapter.value().request_device({label});
    EXPECT_TRUE(device.ok()) << device.error();
    return device.value();
}

// Maps `buffer`, waits, and returns its bytes (empty on failure).
std::vector<std::byte> read_back(Device& device, Buffer& buffer, std::optional<MapError>* error = nullptr) {
    std::optional<MapError> outcome;
    bool called = false;
    // The callback captures locals by reference, so it must have run before this function returns;
    // poll_wait sees to that. The called flag is needed because an outcome of nullopt means
    // success and would look the same as a callback that never ran.
    buffer.map_async([&](std::optional<MapError> e) {
        outcome = e;
        called = true;
    });
    EXPECT_TRUE(device.poll_wait().ok());
    EXPECT_TRUE(called);
    if (error) *error = outcome;
    if (outcome) return {};
    auto bytes = buffer.mapped_range();
    // Copied out first, because the mapped range is empty once the buffer is unmapped.
    std::vector<std::byte> copy(bytes.begin(), bytes.end());
    buffer.unmap();
    return copy;
}

// The layout is kept beside the pipeline because bind groups for it have to be created against the
// same layout.
struct DoublePipeline {
    BindGroupLayout layout;
    ComputePipeline pipeline;
};

DoublePipeline make_double_pipeline(Device& device) {
    auto module = device.create_shader_module("double", {kDoubleSpirv, kDoubleSpirv_words});
    EXPECT_TRUE(module.ok()) << module.error();
    // Binding 0 is the read-only input and binding 1 the output; the bind groups in the tests
    // follow these numbers.
    auto layout =
        device.create_bind_group_layout("double-bgl", {{0, BindingType::ReadOnlyStorage}, {1, BindingType::Storage}});
    EXPECT_TRUE(layout.ok()) << layout.error();
    auto pipeline_layout = device.create_pipeline_layout("double-layout", {layout.value()});
    EXPECT_TRUE(pipeline_layout.ok()) << pipeline_layout.error();
    auto pipeline = device.create_compute_pipeline("double-pipeline", pipeline_layout.value(), module.value(), "main");
    EXPECT_TRUE(pipeline.ok()) << pipeline.error();
    return {layout.value(), pipeline.value()};
}

// Points the Vulkan loader at a driver manifest that does not exist, so it finds no driver. The
// variable acts on the whole process, so it is removed at the end of the scope to let later tests
// find the real one. It has to be set before the instance is created.
class ScopedNoGpu {
public:
    ScopedNoGpu() { ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1); }
    ~ScopedNoGpu() { ::unsetenv("VK_ICD_FILENAMES"); }
};

TEST(GpuAdapter, WithoutADriverThereIsNoSuitableAdapter) {
    ScopedNoGpu no_gpu;
    auto instance = Instance::create();
    EXPECT_TRUE(instance.enumerate_adapters().empty());
    auto adapter = instance.request_adapter();
    ASSERT_FALSE(adapter.ok());
    EXPECT_EQ(adapter.error(), "request_adapter failed: no suitable adapter");
}

TEST(GpuAdapter, PicksTheMostCapableKindAndLabelsTheDevice) {
    auto instance = Instance::create();
    auto adapters = instance.enumerate_adapters();
    ASSERT_FALSE(adapters.empty()) << "no Vulkan device: is mesa-vulkan-drivers installed?";
    auto adapter = instance.request_adapter();
    ASSERT_TRUE(adapter.ok());
    // Lower values of the type stand for more capable kinds, so the chosen adapter must not have a
    // higher value than any in the list.
    for (const auto& info : adapters) EXPECT_LE(adapter.value().info().type, info.type) << info.name;
    auto device = adapter.value().request_device({"gpu-test-device"});
    ASSERT_TRUE(device.ok()) << device.error();
    EXPECT_EQ(device.value().label(), "gpu-test-device");
    // 128 << 20 is 134217728 bytes, or 128 MiB. The validation test below steps just over this
    // limit and the next one.
    EXPECT_EQ(device.value().limits().max_storage_buffer_binding_size, 128u << 20);
    EXPECT_EQ(device.value().limits().max_compute_workgroups_per_dimension, 65535u);
}

TEST(GpuCompute, DispatchCopyAndReadBack) {
    auto device = make_device();
    auto pipeline = make_double_pipeline(device);
    std::vector<std::uint32_t> input(1000);
    std::iota(input.begin(), input.end(), 0u);
    auto in = device.create_buffer_init("in", std::as_bytes(std::span<const std::uint32_t>(input)), usage::Storage);
    // Storage and MapRead cannot be combined in one buffer, so the shader writes here and the
    // result is copied to a second buffer that can be mapped. Both hold 4 * 1000 = 4000 bytes.
    auto out = device.create_buffer({"out", 4 * input.size(), usage::Storage | usage::CopySrc});
    auto back = device.create_buffer({"back", 4 * input.size(), usage::MapRead | usage::CopyDst});
    ASSERT_TRUE(in.ok() && out.ok() && back.ok());
    auto group = device.create_bind_group("double-group", pipeline.layout, {{0, in.value()}, {1, out.value()}});
    ASSERT_TRUE(group.ok()) << group.error();

    auto encoder = device.create_command_encoder("enc");
    {
        // The enclosing block ends the pass through its destructor before the copy is recorded on
        // the same encoder.
        auto pass = encoder.begin_compute_pass("pass");
        pass.set_pipeline(pipeline.pipeline);
        pass.set_bind_group(0, group.value());
        pass.dispatch_workgroups(8);                 // 512 elements
        // Eight groups covering 512 elements means 64 per group, so a base of group 8 starts at
        // element 8 * 64 = 512. The remaining 488 elements need 7.6 groups, rounded up to 8.
        pass.dispatch_workgroups_from({8, 0, 0}, 8); // the rest, ids from 512
    }
    encoder.copy_buffer_to_buffer(out.value(), 0, back.value(), 0, 4 * input.size());
    auto commands = encoder.finish();
    ASSERT_TRUE(commands.ok()) << commands.error();
    ASSERT_TRUE(device.queue().submit(commands.value()).ok());
    // Dropping our handles does not cut the work short.
    in = Error{"dropped"};
    group = Error{"dropped"};

    auto bytes = read_back(device, back.value());
    ASSERT_EQ(bytes.size(), 4 * input.size());
    std::vector<std::uint32_t> result(input.size());
    std::memcpy(result.data(), bytes.data(), bytes.size());
    // Element 0 becomes 1 and element 999 becomes 1999. An element that no group reached would
    // still hold the initial zero, which is never a right answer, as the results are odd.
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(result[i], 2 * i + 1) << i;
}

TEST(GpuBuffers, StartZeroed) {
    auto device = make_device();
    for (std::uint64_t size : {4u, 1024u, 1u << 20}) {
        auto storage = device.create_buffer({"storage", size, usage::Storage | usage::CopySrc});
        auto back = device.create_buffer({"back", size, usage::MapRead | usage::CopyDst});
        ASSERT_TRUE(storage.ok() && back.ok());
        auto encoder = device.create_command_encoder("enc");
        // Nothing writes to the storage buffer before this copy, so what is read back is its
        // content at creation.
        encoder.copy_buffer_to_buffer(storage.value(), 0, back.value(), 0, size);
        ASSERT_TRUE(device.queue().submit(encoder.finish().value()).ok());
        auto bytes = read_back(device, back.value());
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), std::byte{0}), static_cast<std::ptrdiff_t>(size));
    }
}

TEST(GpuValidation, LimitsAndUsagesAreEnforced) {
    auto device = make_device();
    auto pipeline = make_double_pipeline(device);

    // Four bytes over 256 MiB, which is refused when the buffer is created. The error has to carry
    // the label so that the buffer can be found.
    auto huge = device.create_buffer({"huge", (256ull << 20) + 4, usage::Storage});
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().find("\"huge\""), std::string::npos) << huge.error();
    EXPECT_FALSE(device.create_buffer({"bad", 16, usage::MapRead | usage::Storage}).ok());

    // At 128 MiB plus 4 bytes this fits the buffer limit but not the binding limit, so creating it
    // succeeds and the bind group below fails.
    auto over_binding = device.create_buffer({"over", (128ull << 20) + 4, usage::Storage});
    auto small = device.create_buffer({"small", 16, usage::Storage});
    auto uniform_only = device.create_buffer({"uniform", 16, usage::Uniform});
    ASSERT_TRUE(over_binding.ok() && small.ok() && uniform_only.ok());
    // Each set of entries breaks one rule, and the text beside it must appear in the error, so a
    // refusal for another reason does not pass.
    const std::vector<std::pair<std::vector<BindGroupEntry>, const char*>> bad_groups = {
        {{{0, over_binding.value()}, {1, small.value()}}, "exceeds the binding limit"},
        {{{0, uniform_only.value()}, {1, small.value()}}, "lacks the usage"},
        {{{0, small.value()}}, "entry count"},
        {{{0, small.value()}, {7, small.value()}}, "not in the layout"},
    };
    for (const auto& [entries, why] : bad_groups) {
        auto group = device.create_bind_group("g", pipeline.layout, entries);
        ASSERT_FALSE(group.ok()) << why;
        EXPECT_NE(group.error().find(why), std::string::npos) << group.error();
    }

    auto group = device.create_bind_group("g", pipeline.layout, {{0, small.value()}, {1, small.value()}});
    ASSERT_TRUE(group.ok()) << group.error();
    // The limit holds for base plus count in a dimension: 65534 + 1 = 65535 passes, while 65535 +
    // 1 = 65536 is refused although the count is just 1.
    const struct {
        std::array<std::uint32_t, 3> base;
        std::uint32_t x, y;
        bool ok;
    } dispatches[] = {{{0, 0, 0}, 65535, 1, true},
                      {{0, 0, 0}, 65536, 1, false},
                      {{0, 0, 0}, 1, 65536, false},
                      {{65535, 0, 0}, 1, 1, false},
                      {{65534, 0, 0}, 1, 1, true}};
    for (const auto& d : dispatches) {
        auto encoder = device.create_command_encoder("enc");
        {
            auto pass = encoder.begin_compute_pass("pass");
            pass.set_pipeline(pipeline.pipeline);
            pass.set_bind_group(0, group.value());
            pass.dispatch_workgroups_from(d.base, d.x, d.y);
        }
        // dispatch_workgroups_from returns nothing to check; a bad dispatch is remembered and
        // comes out here. The commands are not submitted, so no work of this size runs.
        auto commands = encoder.finish();
        EXPECT_EQ(commands.ok(), d.ok) << d.base[0] << " + " << d.x << ", " << d.y;
        if (!commands.ok()) {
            EXPECT_NE(commands.error().find("65535"), std::string::npos) << commands.error();
        }
    }

    {
        auto encoder = device.create_command_encoder("enc");
        auto pass = encoder.begin_compute_pass("pass");
        pass.set_pipeline(pipeline.pipeline);
        pass.dispatch_workgroups(1);
        // Ended by hand because the pass is in the same scope as finish; its destructor would run
        // too late.
        pass.end();
        auto commands = encoder.finish();
        ASSERT_FALSE(commands.ok());
        EXPECT_NE(commands.error().find("bind group 0 not set"), std::string::npos) << commands.error();
    }

    auto module = device.create_shader_module("double", {kDoubleSpirv, kDoubleSpirv_words});
    auto layout = device.create_pipeline_layout("l", {pipeline.layout});
    auto wrong_entry = device.create_compute_pipeline("p", layout.value(), module.value(), "nope");
    ASSERT_FALSE(wrong_entry.ok());
    EXPECT_NE(wrong_entry.error().find("no compute entry point \"nope\""), std::string::npos);
    // SPIR-V starts with a fixed magic number, and 1 is not it, so the module is refused.
    const std::uint32_t garbage[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(device.create_shader_module("garbage", garbage).ok());
}

TEST(GpuMapping, ErrorsAreReportedOnce) {
    auto device = make_device();
    auto storage = device.create_buffer({"storage", 16, usage::Storage | usage::CopySrc});
    auto back = device.create_buffer({"back", 16, usage::MapRead | usage::CopyDst});
    ASSERT_TRUE(storage.ok() && back.ok());

    std::optional<MapError> error;
    // The storage buffer was created without MapRead. The error arrives through the callback, and
    // read_back returns no bytes.
    read_back(device, storage.value(), &error);
    EXPECT_EQ(error, MapError::InvalidUsage);
    EXPECT_STREQ(name(MapError::InvalidUsage), "InvalidUsage");

    int calls = 0;
    // Starts as an error so that nullopt further down proves the first callback ran and reported
    // success.
    std::optional<MapError> first = MapError::Destroyed, second;
    back.value().map_async([&](std::optional<MapError> e) { ++calls, first = e; });
    back.value().map_async([&](std::optional<MapError> e) { ++calls, second = e; });
    // Checked before any poll: the second request fails at once while the first is still pending
    // and stays valid.
    EXPECT_EQ(second, MapError::AlreadyPending);

    // A buffer being mapped cannot be used by submitted work.
    auto encoder = device.create_command_encoder("enc");
    encoder.copy_buffer_to_buffer(storage.value(), 0, back.value(), 0, 16);
    // Recording and finishing the copy succeed; the mapping state is looked at when the work is
    // submitted.
    auto refused = device.queue().submit(encoder.finish().value());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("\"back\""), std::string::npos) << refused.error();

    ASSERT_TRUE(device.poll_wait().ok());
    // One call for each request: polling completes the first and does not report the second again.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(back.value().mapped_range().size(), 16u);
    back.value().unmap();
    EXPECT_TRUE(back.value().mapped_range().empty());
}

TEST(GpuMapping, CallbackIsDroppedWhenTheDeviceGoesFirst) {
    // Shared because std::promise cannot be copied, and a callback kept in a std::function has to
    // be.
    auto promise = std::make_shared<std::promise<std::optional<MapError>>>();
    auto future = promise->get_future();
    {
        auto device = make_device();
        auto back = device.create_buffer({"back", 16, usage::MapRead | usage::CopyDst});
        ASSERT_TRUE(back.ok());
        back.value().map_async([promise](std::optional<MapError> e) { promise->set_value(e); });
        // Leaves the callback as the sole owner of the promise, so the promise dies exactly when
        // the callback is dropped.
        promise.reset();
    } // device and buffer released without a poll
    // A promise destroyed without a value makes get throw a broken promise error. Had the callback
    // been called, get would return its value; had it been leaked, get would wait forever.
    EXPECT_THROW(future.get(), std::future_error);
}

} // namespace
} // namespace platform::gpu
