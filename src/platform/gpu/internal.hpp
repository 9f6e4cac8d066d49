#pragma once
// Vulkan-side state behind the handles of gpu.hpp. Only the layer's own
// sources include this.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"

namespace platform::gpu::detail {

std::string vk_result_text(VkResult result);

struct InstanceState {
    VkInstance instance = VK_NULL_HANDLE;
    bool debug_utils = false;
    ~InstanceState();
};

struct AdapterState {
    std::shared_ptr<InstanceState> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    AdapterInfo info;
};

// Vulkan device and what every object made on it needs. Lives as long as any
// object made on it does.
struct DeviceCore {
    std::shared_ptr<InstanceState> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
    PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
    PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
    std::string label;
    AdapterInfo adapter_info;
    Limits limits;

    ~DeviceCore();
    void name_object(VkObjectType type, std::uint64_t handle, const std::string& name) const;
};

struct Submission {
    std::uint64_t serial = 0;
    VkFence fence = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> keep_alive;
};

// What the Device and Queue handles share: submissions in flight and pending
// mappings. When the last handle goes, in-flight work is waited for and
// pending mappings are dropped.
struct DeviceOwner {
    std::shared_ptr<DeviceCore> core;
    std::mutex mutex;
    std::uint64_t next_serial = 1;
    std::uint64_t completed_serial = 0;
    std::vector<Submission> in_flight;
    std::vector<std::weak_ptr<BufferState>> pending_maps;
    std::vector<std::weak_ptr<BufferState>> pending_zero;
    std::optional<MapError> failure; // set by a lost device or failed submit

    ~DeviceOwner();
    void retire(Submission& submission);
};

enum class MapState { Unmapped, Pending, Mapped };

struct BufferState {
    std::shared_ptr<DeviceCore> core;
    std::weak_ptr<DeviceOwner> owner;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* host = nullptr; // persistently mapped when the memory is host-visible
    std::string label;
    std::uint64_t size = 0;
    BufferUsages usage = 0;
    // Guarded by the owner's mutex.
    std::uint64_t last_serial = 0;
    MapState map_state = MapState::Unmapped;
    MapCallback pending_callback;
    ~BufferState();
};

struct ShaderModuleState {
    std::shared_ptr<DeviceCore> core;
    VkShaderModule module = VK_NULL_HANDLE;
    std::string label;
    struct EntryPoint {
        std::string name;
        std::uint32_t id = 0;
        std::uint32_t local_size[3] = {1, 1, 1};
        bool local_size_known = false;
    };
    std::vector<EntryPoint> compute_entry_points;
    ~ShaderModuleState();
};

struct BindGroupLayoutState {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;
    ~BindGroupLayoutState();
};

struct PipelineLayoutState {
    std::shared_ptr<DeviceCore> core;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::string label;
    std::vector<std::shared_ptr<BindGroupLayoutState>> groups;
    ~PipelineLayoutState();
};

struct ComputePipelineState {
    std::shared_ptr<DeviceCore> core;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::string label;
    std::shared_ptr<PipelineLayoutState> layout;
    ~ComputePipelineState();
};

struct BindGroupState {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::string label;
    std::shared_ptr<BindGroupLayoutState> layout;
    std::vector<std::shared_ptr<BufferState>> buffers;
    ~BindGroupState();
};

struct EncoderState {
    std::shared_ptr<DeviceOwner> owner;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::string label;
    std::string error; // first recording error
    bool finished = false;
    bool in_pass = false;
    std::shared_ptr<ComputePipelineState> pipeline;
    std::vector<std::shared_ptr<BindGroupState>> groups;
    std::vector<std::shared_ptr<void>> keep_alive;
    std::vector<std::shared_ptr<BufferState>> buffers_used;
    ~EncoderState();
    void fail(std::string text) {
        if (error.empty()) error = std::move(text);
    }
};

struct CommandBufferState {
    std::shared_ptr<DeviceOwner> owner;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> keep_alive;
    std::vector<std::shared_ptr<BufferState>> buffers_used;
    bool submitted = false;
    ~CommandBufferState();
};

// One global memory barrier: every earlier shader or transfer write is
// visible to every later shader, transfer or host access.
void full_barrier(VkCommandBuffer commands);

} // namespace platform::gpu::detail
