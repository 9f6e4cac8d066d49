/*
 * Turns memory figures read from small kernel text files into the limits and budgets a decode
 * works with. The control-group walk gives the tightest limit and the least room, and the public
 * functions lower the machine-wide figures to them. An unreadable figure is kUnknown, the largest
 * 64-bit value, so a std::min with any real figure picks the real one. Nothing is cached: each
 * call reads the files again.
 */
#include "core/audio_io/memory_budget.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace core::audio_io {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
// Version 1 writes "no limit" as the largest page-aligned 63-bit value.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// A "Key:  123456 kB" line of meminfo, in bytes.
std::uint64_t meminfo_bytes(const std::string& root, const char* key) {
    std::FILE* f = std::fopen((root + "/proc/meminfo").c_str(), "re");
    if (!f) return kUnknown;
    const std::size_t key_length = std::strlen(key);
    std::uint64_t bytes = kUnknown;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        // The colon test demands the whole key, so a longer key with the same beginning does not
        // match. The index is in bounds because strncmp has just matched key_length characters.
        if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            // strtoull skips the padding and stops before " kB": "16384 kB" gives 16777216 bytes.
            bytes = std::strtoull(line + key_length + 1, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

// One number from a control-group file; kUnknown for "max", no limit, no
// file or no number.
std::uint64_t cgroup_value(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return kUnknown;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!read || std::strncmp(text, "max", 3) == 0) return kUnknown;
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(text, &end, 10);
    // No digits leaves end at text, which tells a missing number from a real 0.
    return end == text || value >= kNoLimit ? kUnknown : value;
}

// Where one hierarchy keeps the process's group, and its file names.
struct Hierarchy {
    std::string mount;
    std::string group; // "/a/b", or "" for the mount's root
    const char* limit_file;
    const char* usage_file;
};

// The memory hierarchies /proc/self/cgroup names: the version 2 line
// "0::/path" and the version 1 line whose controllers include "memory";
// both mounts' roots when the file cannot be read.
std::vector<Hierarchy> memory_hierarchies(const std::string& root) {
    const std::string v2 = root + "/sys/fs/cgroup", v1 = root + "/sys/fs/cgroup/memory";
    // Stays empty when the file is readable but no line names a memory hierarchy;
    // control_group_memory() then returns nothing.
    std::vector<Hierarchy> out;
    std::FILE* f = std::fopen((root + "/proc/self/cgroup").c_str(), "re");
    if (!f)
        return {{v2, "", "memory.max", "memory.current"}, {v1, "", "memory.limit_in_bytes", "memory.usage_in_bytes"}};
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        // The added commas let ",memory," match only a whole controller name, first, last or in
        // between. The empty list of a version 2 line becomes ",,".
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        // Everything after the second colon is the path, even if it holds colons itself. Once
        // trailing slashes are stripped below, "/" becomes "", the mount's root.
        std::string group = line.substr(second + 1);
        // A group outside this namespace's view: the view's root is the nearest.
        if (group.find("/..") != std::string::npos || group.empty() || group[0] != '/') group.clear();
        while (!group.empty() && group.back() == '/') group.pop_back();
        if (controllers == ",,")
            out.push_back({v2, group, "memory.max", "memory.current"});
        else if (controllers.find(",memory,") != std::string::npos)
            out.push_back({v1, group, "memory.limit_in_bytes", "memory.usage_in_bytes"});
    }
    std::fclose(f);
    return out;
}

} // namespace

std::optional<GroupMemory> control_group_memory(const std::string& root) {
    std::optional<GroupMemory> out;
    for (const Hierarchy& h : memory_hierarchies(root)) {
        // The group itself, then every group above it up to the mount's root.
        for (std::string group = h.group;;) {
            const std::string dir = h.mount + group + "/";
            const std::uint64_t limit = cgroup_value(dir + h.limit_file);
            if (limit != kUnknown) {
                // Seeded with the first limit found, because the default limit of 0 would win
                // every later min.
                if (!out) out = GroupMemory{limit, std::nullopt};
                out->limit = std::min(out->limit, limit);
                const std::uint64_t used = cgroup_value(dir + h.usage_file);
                if (used != kUnknown) {
                    // Usage can stand above the limit, and the unsigned subtraction would then
                    // wrap to a huge room.
                    const std::uint64_t room = limit > used ? limit - used : 0;
                    // Limit and room may come from different groups: a group with 4 GiB and 1 GiB
                    // used, under a parent with 6 GiB and 5 GiB used, gives limit 4 GiB and room 1
                    // GiB.
                    out->room = std::min(out->room.value_or(kUnknown), room);
                }
            }
            // Tested after the root has been read and before the erase, which needs a slash to
            // find. "/a/b" is visited as "/a/b", "/a", then "".
            if (group.empty()) break;
            group.erase(group.rfind('/'));
        }
    }
    return out;
}

std::uint64_t available_memory_bytes(const std::string& root) {
    const std::uint64_t available = meminfo_bytes(root, "MemAvailable");
    const auto group = control_group_memory(root);
    // A group with a limit but no readable usage has no room figure, so the kernel's estimate
    // stands alone.
    return group && group->room ? std::min(available, *group->room) : available;
}

std::uint64_t physical_memory_bytes(const std::string& root) {
    std::uint64_t bytes = kUnknown;
    if (root.empty()) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGE_SIZE);
        // sysconf returns -1 on failure, which the unsigned cast would turn into an enormous size.
        if (pages > 0 && page_size > 0)
            bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    } else {
        bytes = meminfo_bytes(root, "MemTotal");
    }
    const auto group = control_group_memory(root);
    return group ? std::min(bytes, group->limit) : bytes;
}

std::uint64_t default_audio_budget(const std::string& root) {
    constexpr std::uint64_t kFloor = 1024ull * 1024 * 1024;
    const std::uint64_t physical = physical_memory_bytes(root);
    // A quarter of kUnknown would be an absurdly large budget, so an unknown size takes the floor.
    // 16 GiB gives 4 GiB; 2 GiB gives the 1 GiB floor.
    const std::uint64_t budget = physical == kUnknown ? kFloor : std::max(physical / 4, kFloor);
    const auto group = control_group_memory(root);
    // Applied after the floor, so it can go below it: a group limited to 1 GiB gets 512 MiB.
    return group ? std::min(budget, group->limit / 2) : budget;
}

std::string not_enough_memory_error(std::uint64_t needed, std::uint64_t available) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // The need is rounded up and the available amount down, so a narrow shortage still shows: 100
    // MiB plus one byte against 100 MiB reads as 101 and 100.
    return fmt::format("Not enough memory to decode this file: it needs {} MiB and {} MiB are available.",
                       (needed + kMiB - 1) / kMiB, available / kMiB);
}

} // namespace core::audio_io
