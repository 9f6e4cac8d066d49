#pragma once
// The program never locks all of its memory. The JACK client library asks
// to (mlockall, current and future pages) when it activates a client of a
// real-time server; in a process whose web view reserves tens of gigabytes
// of writable address space, that faults every page in and the process
// grows until the kernel kills it. memory_lock.cpp replaces the C library's
// mlockall for the whole program with one that refuses and answers success,
// so the library carries on as it would in a locked process. The audio
// thread keeps its real-time scheduling; only the pinning of pages goes.
#include <cstdint>

namespace platform::audio {

// Whole-process memory locks refused so far (each activation of a client
// of a real-time server asks once).
std::uint64_t refused_memory_locks();

} // namespace platform::audio
