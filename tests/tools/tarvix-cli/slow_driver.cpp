// A Vulkan driver that is slow to start and notices being torn down while in
// use: the loader calls its interface negotiation on the thread that scans
// for drivers, and its first call stays inside until the probe has seen it
// there (tarvix_slow_driver_enter, at most kSeenWithin), then kStartup more.
// When the process's teardown destroys the driver's static objects while a
// call is still inside it, the process ends at once with kTornDownInUse,
// where a real driver (a compiler's registries, the loader's lists) would
// corrupt its heap.
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr auto kSeenWithin = std::chrono::seconds(20);
constexpr auto kStartup = std::chrono::milliseconds(500);
constexpr int kTornDownInUse = 86;

std::atomic<int> calls_inside{0};
std::atomic<bool> started{false};
std::atomic<bool> seen{false};

void start_up() {
    const auto give_up = std::chrono::steady_clock::now() + kSeenWithin;
    while (!seen.load() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(kStartup);
}

struct TornDownCheck {
    ~TornDownCheck() {
        if (calls_inside.load() > 0) _exit(kTornDownInUse);
    }
} torn_down_check;

VKAPI_ATTR VkResult VKAPI_CALL enumerate_instance_extensions(const char*, std::uint32_t* count,
                                                             VkExtensionProperties*) {
    *count = 0;
    return VK_SUCCESS;
}

// No device: the instance the warm-up asks for is refused.
VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*, VkInstance*) {
    return VK_ERROR_INCOMPATIBLE_DRIVER;
}

} // namespace

extern "C" {

VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(std::uint32_t* version) {
    ++calls_inside;
    if (!started.exchange(true)) start_up();
    *version = std::min<std::uint32_t>(*version, 2);
    --calls_inside;
    return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance, const char* name) {
    if (std::strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&enumerate_instance_extensions);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&create_instance);
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0 || std::strcmp(name, "vk_icdGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&vk_icdGetInstanceProcAddr);
    return nullptr;
}

// For the probe: whether a call is inside the driver; once one is, the
// start-up goes on for kStartup.
int tarvix_slow_driver_enter() {
    if (calls_inside.load() == 0) return 0;
    seen = true;
    return 1;
}

} // extern "C"
