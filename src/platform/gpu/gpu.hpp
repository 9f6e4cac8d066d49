#pragma once
// GPU compute layer: instance, adapter, device and queue, buffers, bind
// groups, compute pipelines, command encoding and mapped read-back, over
// Vulkan. Every object is a cheap shared handle; GPU objects live until their
// last handle and any submitted work using them are gone. Nothing here includes
// the Vulkan headers.
//
// Semantics follow the portable compute model: buffers start zeroed, passes are
// ordered by implicit barriers, devices are held to kDefaultLimits, and a read
// mapping completes inside Device::poll once the work writing the buffer ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/limits.hpp"
#include "platform/gpu/result.hpp"

namespace platform::gpu {

namespace detail {
struct InstanceState;
struct AdapterState;
struct DeviceCore;
struct DeviceOwner;
struct BufferState;
struct ShaderModuleState;
struct BindGroupLayoutState;
struct PipelineLayoutState;
struct ComputePipelineState;
struct BindGroupState;
struct EncoderState;
struct CommandBufferState;
} // namespace detail

enum class AdapterType { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };

struct AdapterInfo {
    std::string name;
    AdapterType type = AdapterType::Other;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
};

// Buffer usage bits, combined with |.
using BufferUsages = std::uint32_t;
namespace usage {
inline constexpr BufferUsages MapRead = 1u << 0;
inline constexpr BufferUsages CopySrc = 1u << 2;
inline constexpr BufferUsages CopyDst = 1u << 3;
inline constexpr BufferUsages Uniform = 1u << 6;
inline constexpr BufferUsages Storage = 1u << 7;
} // namespace usage

struct BufferDescriptor {
    std::string label;
    std::uint64_t size = 0;
    BufferUsages usage = 0;
};

// Why a read mapping failed; name() is its identifier.
enum class MapError { DeviceLost, SubmitFailed, InvalidUsage, OutOfRange, AlreadyPending, AlreadyMapped, Destroyed };
const char* name(MapError error);

// Called exactly once with the outcome, from inside Device::poll (or at once
// for an invalid request). Dropped without a call when the buffer or device
// goes away first.
using MapCallback = std::function<void(std::optional<MapError>)>;

class Buffer {
public:
    const std::string& label() const;
    std::uint64_t size() const;
    BufferUsages usage() const;

    // Asks to map [0, size) of a MapRead buffer for reading.
    void map_async(MapCallback callback) const;
    // The mapped bytes; empty unless a mapping has completed.
    std::span<const std::byte> mapped_range() const;
    void unmap() const;

    explicit operator bool() const { return static_cast<bool>(mState); }
    std::shared_ptr<detail::BufferState> mState;
};

class ShaderModule {
public:
    const std::string& label() const;
    std::shared_ptr<detail::ShaderModuleState> mState;
};

enum class BindingType { Uniform, Storage, ReadOnlyStorage };

struct BindGroupLayoutEntry {
    std::uint32_t binding = 0;
    BindingType type = BindingType::Storage;
};

class BindGroupLayout {
public:
    const std::string& label() const;
    std::shared_ptr<detail::BindGroupLayoutState> mState;
};

class PipelineLayout {
public:
    const std::string& label() const;
    std::shared_ptr<detail::PipelineLayoutState> mState;
};

class ComputePipeline {
public:
    const std::string& label() const;
    std::shared_ptr<detail::ComputePipelineState> mState;
};

// A whole buffer bound at a binding.
struct BindGroupEntry {
    std::uint32_t binding = 0;
    Buffer buffer;
};

class BindGroup {
public:
    const std::string& label() const;
    std::shared_ptr<detail::BindGroupState> mState;
};

class CommandBuffer {
public:
    std::shared_ptr<detail::CommandBufferState> mState;
};

class CommandEncoder;

// Recorded into its encoder; end() (or destruction) closes it.
class ComputePass {
public:
    ComputePass(ComputePass&& other) noexcept;
    ComputePass& operator=(ComputePass&&) = delete;
    ~ComputePass();

    void set_pipeline(const ComputePipeline& pipeline);
    void set_bind_group(std::uint32_t index, const BindGroup& group);
    void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
    // Workgroup ids start at `base` instead of 0; base + count stays within
    // the per-dimension limit.
    void dispatch_workgroups_from(std::array<std::uint32_t, 3> base, std::uint32_t x, std::uint32_t y = 1,
                                  std::uint32_t z = 1);
    void end();

private:
    friend class CommandEncoder;
    explicit ComputePass(std::shared_ptr<detail::EncoderState> encoder);
    std::shared_ptr<detail::EncoderState> mEncoder;
};

class CommandEncoder {
public:
    ComputePass begin_compute_pass(const std::string& label);
    void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                               std::uint64_t destination_offset, std::uint64_t size);
    // The first recording error, if any, is the result.
    Result<CommandBuffer> finish();

    std::shared_ptr<detail::EncoderState> mState;
};

class Queue {
public:
    Result<void> submit(CommandBuffer commands) const;
    std::shared_ptr<detail::DeviceOwner> mOwner;
};

class Device {
public:
    const std::string& label() const;
    const AdapterInfo& adapter_info() const;
    const Limits& limits() const;
    Queue queue() const;

    // Zero-filled.
    Result<Buffer> create_buffer(const BufferDescriptor& descriptor) const;
    // Filled with `contents` (size = contents.size()).
    Result<Buffer> create_buffer_init(const std::string& label, std::span<const std::byte> contents,
                                      BufferUsages usage) const;
    Result<ShaderModule> create_shader_module(const std::string& label, std::span<const std::uint32_t> spirv) const;
    Result<BindGroupLayout> create_bind_group_layout(const std::string& label,
                                                     const std::vector<BindGroupLayoutEntry>& entries) const;
    Result<PipelineLayout> create_pipeline_layout(const std::string& label,
                                                  const std::vector<BindGroupLayout>& bind_group_layouts) const;
    Result<ComputePipeline> create_compute_pipeline(const std::string& label, const PipelineLayout& layout,
                                                    const ShaderModule& module, const std::string& entry_point) const;
    Result<BindGroup> create_bind_group(const std::string& label, const BindGroupLayout& layout,
                                        const std::vector<BindGroupEntry>& entries) const;
    CommandEncoder create_command_encoder(const std::string& label) const;

    // Waits for all submitted work, then completes pending mappings.
    Result<void> poll_wait() const;

    std::shared_ptr<detail::DeviceOwner> mOwner;
};

struct DeviceDescriptor {
    std::string label;
};

class Adapter {
public:
    const AdapterInfo& info() const;
    // Error text: "request_device failed: " + the reason.
    Result<Device> request_device(const DeviceDescriptor& descriptor) const;
    std::shared_ptr<detail::AdapterState> mState;
};

class Instance {
public:
    // Never fails: without a Vulkan driver the instance has no adapters.
    static Instance create();
    // The most capable usable adapter: discrete, then integrated, then
    // virtual, then CPU devices. Error text: "request_adapter failed: no
    // suitable adapter".
    Result<Adapter> request_adapter() const;
    std::vector<AdapterInfo> enumerate_adapters() const;
    std::shared_ptr<detail::InstanceState> mState;
};

// Reinterprets a trivially copyable value or array as bytes.
template <class T>
std::span<const std::byte> as_bytes(const T& value) {
    return std::as_bytes(std::span<const T, 1>(&value, 1));
}
template <class T>
std::span<const std::byte> as_bytes(std::span<const T> values) {
    return std::as_bytes(values);
}

} // namespace platform::gpu
