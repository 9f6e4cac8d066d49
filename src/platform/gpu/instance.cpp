// Instance creation, adapter choice and device creation.
#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dlfcn.h>
#endif

#include "platform/gpu/internal.hpp"

namespace platform::gpu {

namespace detail {

// Takes Vulkan from nothing to a usable device: it creates an instance, filters and ranks the
// physical devices, and opens a logical device with one compute queue. Instance::create returns a
// handle even when Vulkan refuses, and its null VkInstance later shows as an empty adapter list.
// request_adapter and enumerate_adapters share one filtered, sorted list, so the adapter handed
// out is the first one enumerated. Adapter and device states hold a reference to the instance
// state, which keeps the VkInstance alive beneath them. The debug_utils flag set at instance
// creation decides whether the device looks up its naming and label functions.
std::string vk_result_text(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return "VK_SUCCESS";
        case VK_NOT_READY: return "VK_NOT_READY";
        case VK_TIMEOUT: return "VK_TIMEOUT";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory (VK_ERROR_OUT_OF_HOST_MEMORY)";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory (VK_ERROR_OUT_OF_DEVICE_MEMORY)";
        case VK_ERROR_INITIALIZATION_FAILED: return "initialization failed (VK_ERROR_INITIALIZATION_FAILED)";
        case VK_ERROR_DEVICE_LOST: return "device lost (VK_ERROR_DEVICE_LOST)";
        case VK_ERROR_MEMORY_MAP_FAILED: return "memory map failed (VK_ERROR_MEMORY_MAP_FAILED)";
        case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present (VK_ERROR_LAYER_NOT_PRESENT)";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present (VK_ERROR_EXTENSION_NOT_PRESENT)";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present (VK_ERROR_FEATURE_NOT_PRESENT)";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "incompatible driver (VK_ERROR_INCOMPATIBLE_DRIVER)";
        case VK_ERROR_TOO_MANY_OBJECTS: return "too many objects (VK_ERROR_TOO_MANY_OBJECTS)";
        case VK_ERROR_FRAGMENTED_POOL: return "fragmented pool (VK_ERROR_FRAGMENTED_POOL)";
        case VK_ERROR_OUT_OF_POOL_MEMORY: return "out of pool memory (VK_ERROR_OUT_OF_POOL_MEMORY)";
        default: return "Vulkan error " + std::to_string(static_cast<int>(result));
    }
}

// Runs once the last handle, adapter or device core that refers to the instance is gone, as Vulkan
// requires devices to be destroyed before their instance.
InstanceState::~InstanceState() {
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

DeviceCore::~DeviceCore() {
    if (device != VK_NULL_HANDLE) {
        // A device must not be destroyed while its queue still has work. The instance reference is
        // a member and is released after this body, so the VkInstance outlives the device.
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
}

// Does nothing without debug utils or for an empty name. The handle comes as a plain 64-bit number
// so that one function serves different object types, so type must match what the handle really
// is.
void DeviceCore::name_object(VkObjectType type, std::uint64_t handle, const std::string& name) const {
    if (set_object_name == nullptr || name.empty()) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    set_object_name(device, &info);
}

namespace {

AdapterType adapter_type(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return AdapterType::DiscreteGpu;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return AdapterType::IntegratedGpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return AdapterType::VirtualGpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return AdapterType::Cpu;
        default: return AdapterType::Other;
    }
}

// Lower is preferred.
int preference_rank(AdapterType type) {
    switch (type) {
        case AdapterType::DiscreteGpu: return 0;
        case AdapterType::IntegratedGpu: return 1;
        case AdapterType::VirtualGpu: return 2;
        case AdapterType::Cpu: return 3;
        case AdapterType::Other: return 4;
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new adapter type has no rank.
    return 4;
}

// Whether the hardware can honour kDefaultLimits with a compute queue.
std::optional<std::uint32_t> usable_compute_queue(VkPhysicalDevice physical) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    // Version 1.1 is needed because vkCmdDispatchBase, which the encoder uses for a non-zero base,
    // became core there.
    if (properties.apiVersion < VK_API_VERSION_1_1) return std::nullopt;
    const VkPhysicalDeviceLimits& hw = properties.limits;
    const Limits& want = kDefaultLimits;
    // The wanted limit is one number for all dimensions, so the weakest of the three hardware
    // counts decides.
    for (int i = 0; i < 3; ++i)
        if (hw.maxComputeWorkGroupCount[i] < want.max_compute_workgroups_per_dimension) return std::nullopt;
    if (hw.maxComputeWorkGroupInvocations < want.max_compute_invocations_per_workgroup ||
        hw.maxComputeWorkGroupSize[0] < want.max_compute_workgroup_size_x ||
        hw.maxComputeWorkGroupSize[1] < want.max_compute_workgroup_size_y ||
        hw.maxComputeWorkGroupSize[2] < want.max_compute_workgroup_size_z ||
        hw.maxStorageBufferRange < want.max_storage_buffer_binding_size ||
        hw.maxUniformBufferRange < want.max_uniform_buffer_binding_size ||
        hw.maxBoundDescriptorSets < want.max_bind_groups ||
        hw.maxPerStageDescriptorStorageBuffers < want.max_storage_buffers_per_stage ||
        hw.maxPerStageDescriptorUniformBuffers < want.max_uniform_buffers_per_stage)
        return std::nullopt;

    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
    // A compute queue without graphics is usually the dedicated one.
    std::optional<std::uint32_t> any;
    // The first compute family without graphics wins at once; otherwise the first compute family
    // seen is the fallback. For families graphics+compute, transfer, compute the answer is 2, and
    // without the third it is 0.
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) == 0 || families[i].queueCount == 0) continue;
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) return i;
        if (!any) any = i;
    }
    return any;
}

// Probes the devices anew on each call and returns them best first. A null instance or a failed
// enumeration gives an empty list, so callers have a single "nothing usable" case to handle.
std::vector<std::shared_ptr<AdapterState>> usable_adapters(const std::shared_ptr<InstanceState>& instance) {
    std::vector<std::shared_ptr<AdapterState>> adapters;
    if (!instance || instance->instance == VK_NULL_HANDLE) return adapters;
    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance->instance, &count, nullptr) != VK_SUCCESS) return adapters;
    std::vector<VkPhysicalDevice> devices(count);
    // Errors are negative, while VK_INCOMPLETE is positive and means a shortened but valid list.
    // The call also updates count to the number written, and the resize below drops the unused
    // tail: 3 announced and 2 written leaves 2.
    if (vkEnumeratePhysicalDevices(instance->instance, &count, devices.data()) < 0) return adapters;
    devices.resize(count);
    for (VkPhysicalDevice physical : devices) {
        auto queue = usable_compute_queue(physical);
        if (!queue) continue;
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physical, &properties);
        auto adapter = std::make_shared<AdapterState>();
        // A physical device handle is valid only as long as its instance, so each adapter holds a
        // reference to it.
        adapter->instance = instance;
        adapter->physical = physical;
        adapter->queue_family = *queue;
        adapter->info.name = properties.deviceName;
        adapter->info.type = adapter_type(properties.deviceType);
        adapter->info.vendor_id = properties.vendorID;
        adapter->info.device_id = properties.deviceID;
        adapters.push_back(std::move(adapter));
    }
    // The stable sort keeps the driver's order among equals. CPU, integrated, discrete A, discrete
    // B becomes discrete A, discrete B, integrated, CPU.
    std::stable_sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) {
        return preference_rank(a->info.type) < preference_rank(b->info.type);
    });
    return adapters;
}

#if defined(__SANITIZE_ADDRESS__)
// The loader unloads the drivers when an instance goes, so what a driver
// leaks is reported at exit from a module no longer mapped, which no
// suppression can name. Loading each driver once more, never to be unloaded,
// keeps its frames (and the globals that still reach its memory) in place.
void keep_drivers_loaded() {
    std::vector<std::filesystem::path> manifests;
    // The second variable is read only if the first is unset or empty. When either names
    // manifests, the system folders below are not searched.
    const char* listed = std::getenv("VK_DRIVER_FILES");
    if (listed == nullptr || *listed == '\0') listed = std::getenv("VK_ICD_FILENAMES");
    if (listed != nullptr && *listed != '\0') {
        std::istringstream in(listed);
        for (std::string item; std::getline(in, item, ':');)
            if (!item.empty()) manifests.emplace_back(item);
    } else {
        for (const char* dir : {"/etc/vulkan/icd.d", "/usr/share/vulkan/icd.d"}) {
            // With an error code the iterator comes out empty for a missing folder, where the
            // other overload would throw.
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (e.path().extension() == ".json") manifests.push_back(e.path());
        }
    }
    for (const auto& manifest : manifests) {
        std::ifstream in(manifest);
        // A manifest that cannot be opened reads as empty text, so the key is not found and the
        // file is skipped.
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto key = text.find("\"library_path\"");
        if (key == std::string::npos) continue;
        // Picks the value out by plain text search, not by parsing JSON. In "library_path":
        // "libx.so" it finds the colon after the key, then the next two quotes, and keeps libx.so.
        // A failed search passes npos on to the following steps, so the one test of close covers
        // them all.
        const auto colon = text.find(':', key);
        const auto open = colon == std::string::npos ? colon : text.find('"', colon);
        const auto close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close == std::string::npos) continue;
        // A bare file name stays as it is, which leaves finding it to the search path of dlopen.
        std::filesystem::path library = text.substr(open + 1, close - open - 1);
        // A relative path with a folder in it is relative to the manifest.
        if (library.is_relative() && library.has_parent_path()) library = manifest.parent_path() / library;
        (void)dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
}
#endif

} // namespace
} // namespace detail

// Debug utils is optional here: if the extension list cannot be read or lacks it, the instance is
// created without it and objects simply go unnamed.
Instance Instance::create() {
#if defined(__SANITIZE_ADDRESS__)
    detail::keep_drivers_loaded();
#endif
    auto state = std::make_shared<detail::InstanceState>();

    std::uint32_t count = 0;
    std::vector<VkExtensionProperties> extensions;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
        extensions.resize(count);
        // As with the devices, an incomplete list is kept and an error empties it.
        if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) < 0) count = 0;
        extensions.resize(count);
    }
    std::vector<const char*> enabled;
    for (const auto& e : extensions) {
        if (std::strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) {
            enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            state->debug_utils = true;
        }
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "tarvix";
    app.pEngineName = "tarvix-gpu";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    // A null instance is the agreed sign for "no Vulkan": usable_adapters tests for it and the
    // destructor skips it. The flag is cleared too, since no extension is active without an
    // instance.
    if (vkCreateInstance(&info, nullptr, &state->instance) != VK_SUCCESS) {
        state->instance = VK_NULL_HANDLE;
        state->debug_utils = false;
    }
    return Instance{std::move(state)};
}

// The list is sorted by preference, so its front is the best match. The returned adapter keeps its
// own state alive after the rest of the list is dropped.
Result<Adapter> Instance::request_adapter() const {
    auto adapters = detail::usable_adapters(mState);
    if (adapters.empty()) return Error{"request_adapter failed: no suitable adapter"};
    return Adapter{adapters.front()};
}

// Copies the details out, so the result does not depend on the adapters or the instance staying
// alive.
std::vector<AdapterInfo> Instance::enumerate_adapters() const {
    std::vector<AdapterInfo> infos;
    for (const auto& adapter : detail::usable_adapters(mState)) infos.push_back(adapter->info);
    return infos;
}

const AdapterInfo& Adapter::info() const { return mState->info; }

// Fills a DeviceCore, creates the Vulkan device in it and wraps it in a DeviceOwner. An early
// return drops the half-filled core, whose destructor copes with a null device.
Result<Device> Adapter::request_device(const DeviceDescriptor& descriptor) const {
    const auto fail = [](const std::string& why) { return Error{"request_device failed: " + why}; };
    if (!mState) return fail("no adapter");

    // Vulkan reads the priority through a pointer, so this variable has to live until
    // vkCreateDevice has been called.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = mState->queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    // Out-of-range accesses stay inside the buffer rather than corrupting memory.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(mState->physical, &supported);
    VkPhysicalDeviceFeatures features{};
    // Copied from what the hardware reports, because asking for an unsupported feature makes
    // device creation fail. The other features stay off.
    features.robustBufferAccess = supported.robustBufferAccess;

    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.pEnabledFeatures = &features;

    auto core = std::make_shared<detail::DeviceCore>();
    core->instance = mState->instance;
    core->physical = mState->physical;
    core->queue_family = mState->queue_family;
    core->label = descriptor.label;
    core->adapter_info = mState->info;
    if (VkResult r = vkCreateDevice(mState->physical, &info, nullptr, &core->device); r != VK_SUCCESS) {
        // Null tells the core's destructor that there is nothing to wait for or destroy.
        core->device = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    // Index 0 is the one queue requested above, in the family chosen when the adapter was listed.
    vkGetDeviceQueue(core->device, core->queue_family, 0, &core->queue);
    vkGetPhysicalDeviceMemoryProperties(core->physical, &core->memory);
    // Debug utils is an instance extension, so its functions are looked up through the instance.
    // Without it the pointers stay null, which name_object and the encoder's label helpers test
    // before calling.
    if (mState->instance->debug_utils) {
        VkInstance vk = mState->instance->instance;
        core->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(vk, "vkSetDebugUtilsObjectNameEXT"));
        core->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(vk, "vkCmdBeginDebugUtilsLabelEXT"));
        core->end_label =
            reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(vkGetInstanceProcAddr(vk, "vkCmdEndDebugUtilsLabelEXT"));
    }
    core->name_object(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(core->device), core->label);

    // Core and owner are separate because buffers hold the core strongly but the owner weakly. A
    // buffer that outlives the device handles thus keeps the VkDevice in existence without keeping
    // the owner's submission state.
    auto owner = std::make_shared<detail::DeviceOwner>();
    owner->core = std::move(core);
    return Device{std::move(owner)};
}

} // namespace platform::gpu
