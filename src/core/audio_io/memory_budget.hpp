#pragma once
// How much memory a decode may take before it starts, and how much the
// decoded records kept for later may take.
#include <cstdint>
#include <string>

namespace core::audio_io {

// Bytes this process can still get without swapping: the kernel's estimate
// of available memory, lowered to what the control group still allows.
// The largest 64-bit value when neither can be read.
std::uint64_t available_memory_bytes();

// The machine's physical memory, lowered to the control group's limit when
// it sets one. The largest 64-bit value when neither can be read.
std::uint64_t physical_memory_bytes();

// What the kept decoded and rough records may take: a quarter of
// physical_memory_bytes(), at least 1 GiB.
std::uint64_t default_audio_budget();

// "Not enough memory to decode this file: it needs {} MiB and {} MiB are available."
std::string not_enough_memory_error(std::uint64_t needed, std::uint64_t available);

} // namespace core::audio_io
