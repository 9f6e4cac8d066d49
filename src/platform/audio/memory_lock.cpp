#include "platform/audio/memory_lock.hpp"

#include <atomic>

#include <sys/mman.h>

namespace platform::audio {

namespace {
std::atomic<std::uint64_t> g_refused{0};
} // namespace

std::uint64_t refused_memory_locks() { return g_refused.load(std::memory_order_relaxed); }

} // namespace platform::audio

// Binds in place of the C library's: the linker exports it from every
// program that uses this layer (see CMakeLists.txt), and libjack's call
// resolves to the program's own definition first.
extern "C" int mlockall(int) noexcept {
    platform::audio::g_refused.fetch_add(1, std::memory_order_relaxed);
    return 0;
}
