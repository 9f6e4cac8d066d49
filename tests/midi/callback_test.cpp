// The input callback's path (parse and queue) allocates nothing and takes no
// mutex. The watch below is a trimmed copy of the audio stream test's.
#include "midi/inbound.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_watch = false;
std::atomic<int> g_allocs{0};
std::atomic<int> g_locks{0};
void* counted_alloc(std::size_t n) {
    if (t_watch) g_allocs.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (t_watch) g_locks.fetch_add(1);
    return real(m);
}

TEST(MidiCallback, ParsesAndQueuesWithoutAllocatingOrLocking) {
    auto ch = std::make_shared<midi::InboundChannel>();
    midi::InboundSender tx(ch);
    const uint8_t messages[][3] = {{0xF8, 0, 0}, {0xB0, 7, 64}, {0x90, 60, 100}, {0xC0, 3, 0}};
    const std::size_t sizes[] = {1, 3, 3, 2};
    t_watch = true;
    // 1100 messages: the last ones find the queue full and are dropped.
    for (int k = 0; k < 1100; ++k) midi::enqueue_midi_message(messages[k % 4], sizes[k % 4], 0, tx);
    t_watch = false;
    EXPECT_EQ(g_allocs.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
    int queued = 0;
    midi::MidiInboundEvent e;
    while (ch->recv(e, std::chrono::milliseconds(0)) == midi::InboundChannel::Recv::Event) ++queued;
    EXPECT_EQ(queued, 1024);
}
