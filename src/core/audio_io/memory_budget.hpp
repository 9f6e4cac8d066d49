#pragma once
// How much memory a decode may take before it starts, and how much the
// decoded records kept for later may take. Every figure is read from
// /proc and /sys under `root`: empty for the system itself, or a folder
// holding trees of the same shape (proc/self/cgroup, proc/meminfo,
// sys/fs/cgroup/...).
#include <cstdint>
#include <optional>
#include <string>

namespace core::audio_io {

// The memory limit of this process's control group: the lowest limit of
// the group named in /proc/self/cgroup and of every group above it
// (memory.max under version 2, memory.limit_in_bytes under version 1),
// and the least room any of them leaves (its limit less what it uses:
// memory.current, memory.usage_in_bytes). Nothing when no group sets one.
struct GroupMemory {
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> room; // none when no usage can be read
};
std::optional<GroupMemory> control_group_memory(const std::string& root = {});

// Bytes this process can still get without swapping: the kernel's estimate
// of available memory, lowered to what the control group still allows.
// The largest 64-bit value when neither can be read.
std::uint64_t available_memory_bytes(const std::string& root = {});

// The machine's physical memory, lowered to the control group's limit when
// it sets one. The largest 64-bit value when neither can be read.
std::uint64_t physical_memory_bytes(const std::string& root = {});

// What the kept decoded and rough records may take: a quarter of
// physical_memory_bytes(), at least 1 GiB, and never more than half the
// control group's limit (the rest of the process needs its share).
std::uint64_t default_audio_budget(const std::string& root = {});

// "Not enough memory to decode this file: it needs {} MiB and {} MiB are available."
std::string not_enough_memory_error(std::uint64_t needed, std::uint64_t available);

} // namespace core::audio_io
