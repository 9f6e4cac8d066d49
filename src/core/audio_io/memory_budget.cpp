#include "core/audio_io/memory_budget.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>

namespace core::audio_io {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// "MemAvailable:  123456 kB" from /proc/meminfo, in bytes.
std::uint64_t meminfo_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return kUnknown;
    std::uint64_t bytes = kUnknown;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            bytes = std::strtoull(line + 13, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

// One number from a control-group file; kUnknown for "max" or no file.
std::uint64_t cgroup_value(const char* path) {
    std::FILE* f = std::fopen(path, "re");
    if (!f) return kUnknown;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!read || std::strncmp(text, "max", 3) == 0) return kUnknown;
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(text, &end, 10);
    return end == text ? kUnknown : value;
}

} // namespace

std::uint64_t available_memory_bytes() {
    std::uint64_t available = meminfo_available();
    const std::uint64_t limit = cgroup_value("/sys/fs/cgroup/memory.max");
    if (limit != kUnknown) {
        const std::uint64_t used = cgroup_value("/sys/fs/cgroup/memory.current");
        if (used != kUnknown) available = std::min(available, limit > used ? limit - used : 0);
    }
    return available;
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    std::uint64_t bytes = pages > 0 && page_size > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                              : kUnknown;
    return std::min(bytes, cgroup_value("/sys/fs/cgroup/memory.max"));
}

std::uint64_t default_audio_budget() {
    constexpr std::uint64_t kFloor = 1024ull * 1024 * 1024;
    const std::uint64_t physical = physical_memory_bytes();
    return physical == kUnknown ? kFloor : std::max(physical / 4, kFloor);
}

std::string not_enough_memory_error(std::uint64_t needed, std::uint64_t available) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    return fmt::format("Not enough memory to decode this file: it needs {} MiB and {} MiB are available.",
                       (needed + kMiB - 1) / kMiB, available / kMiB);
}

} // namespace core::audio_io
