// Every JACK client of ours on a real-time JACK server: the output stream,
// the rate probe and the MIDI ports. Its own executable: it runs a server
// of its own and measures the whole process's memory.
#include "platform/audio/memory_lock.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "platform/midi/ports.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

struct Memory {
    long rss_kb = -1;
    long locked_kb = -1;
};

// Memory by JACK's shared segments (files under /dev/shm whose names start
// with "jack") and the rest: jackd2's client library locks the server's
// segments it maps, one by one, which makes them resident in this process.
struct SegmentMemory {
    long locked_elsewhere_kb = 0;
    long jack_resident_kb = 0;
};

SegmentMemory segment_memory() {
    std::ifstream smaps("/proc/self/smaps");
    SegmentMemory m;
    bool jack_segment = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto colon = line.find(':');
        const auto space = line.find(' ');
        if (space != std::string::npos && (colon == std::string::npos || space < colon)) {
            // A mapping's header: range, permissions, offset, device, inode, path.
            const auto path = line.find('/');
            jack_segment = path != std::string::npos && line.compare(path, 13, "/dev/shm/jack") == 0;
        } else if (line.rfind("Locked:", 0) == 0 && !jack_segment) {
            m.locked_elsewhere_kb += std::stol(line.substr(7));
        } else if (line.rfind("Rss:", 0) == 0 && jack_segment) {
            m.jack_resident_kb += std::stol(line.substr(4));
        }
    }
    return m;
}

Memory memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::stol(line.substr(6));
        if (line.rfind("VmLck:", 0) == 0) m.locked_kb = std::stol(line.substr(6));
    }
    return m;
}

// A writable reservation never touched, like the web view's address space:
// a lock of all memory faults every page of it in, at once for what is
// mapped then and at mapping time for what comes later.
class Reservation {
public:
    static constexpr std::size_t kBytes = std::size_t{256} << 20;
    Reservation() {
        void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : p;
    }
    ~Reservation() {
        if (data_) ::munmap(data_, kBytes);
    }
    bool ok() const { return data_ != nullptr; }
    std::size_t resident_kb() const {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> in_core(kBytes / page);
        if (::mincore(data_, kBytes, in_core.data()) != 0) return kBytes / 1024;
        const auto pages = std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; });
        return static_cast<std::size_t>(pages) * page / 1024;
    }

private:
    void* data_ = nullptr;
};

// Whether a port of that short name is on this process's JACK server.
bool jack_has_port(const std::string& short_name) {
    jack_client_t* client = jack_client_open("tarvix-rt-look", JackNoStartServer, nullptr);
    if (!client) return false;
    const char** ports = jack_get_ports(client, (":" + short_name + "$").c_str(), nullptr, 0);
    const bool found = ports && ports[0];
    jack_free(ports);
    jack_client_close(client);
    return found;
}

class ServerGuard {
public:
    explicit ServerGuard(pid_t pid) : pid_(pid) {}
    ~ServerGuard() { tests::support::stop_jack_server(pid_); }

private:
    pid_t pid_;
};

} // namespace

// jackd1's client library locks all current and future memory when a client
// of a real-time server activates (jackd2's locks only the server's segments
// it maps); the process must stay as small as on a server without real-time
// mode, and the stream's thread keep its real-time scheduling.
TEST(RealTimeJack, ClientsLeaveTheProcessMemoryUnlocked) {
    TV_REQUIRE_JACKD();
    const Memory start = memory();
    ASSERT_GE(start.locked_kb, 0);
    const SegmentMemory start_segments = segment_memory();
    Reservation earlier;
    ASSERT_TRUE(earlier.ok());

    const std::string name = tests::support::use_own_jack_server("rt");
    const pid_t server = tests::support::start_jack_server(name, "48000", tests::support::JackScheduling::RealTime);
    ASSERT_GT(server, 0);
    ServerGuard guard(server);
    ASSERT_TRUE(tests::support::jack_server_cycles()) << "the JACK dummy server " << name << " did not start";
    if (!tests::support::jack_server_realtime()) GTEST_SKIP() << "jackd cannot run in real-time mode here";

    // jackd1's library asks to lock all memory whenever a client of a
    // real-time server activates; jackd2's never asks.
    const bool jackd2 = tests::support::jack_library_is_jackd2();
    const unsigned asks = jackd2 ? 0 : 1;
    const auto refused_before_stream = refused_memory_locks();
    auto host = make_rtaudio_host();
    auto probe = host->rate_probe();
    EXPECT_EQ(probe->read(), std::optional<std::uint32_t>(48000));
    auto device = host->default_output_device();
    ASSERT_TRUE(device) << "no default output device on JACK";
    std::atomic<int> calls{0};
    std::atomic<long> render_thread{0};
    auto stream = device->build_output_stream(
        StreamConfig{2, 48000, {}}, SampleFormat::F32,
        [&](OutputBuffer b) {
            std::fill_n(static_cast<float*>(b.data), b.samples, 0.0f);
            if (render_thread.load(std::memory_order_relaxed) == 0)
                render_thread.store(::syscall(SYS_gettid), std::memory_order_relaxed);
            calls.fetch_add(1, std::memory_order_release);
        },
        [](const StreamError& e) { ADD_FAILURE() << "stream error: " << e.message; });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    for (int i = 0; i < 500 && calls.load() < 20; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(calls.load(), 20) << "the stream did not run";
    EXPECT_EQ(refused_memory_locks(), refused_before_stream + asks);

    auto ports = platform::midi::make_rtmidi_ports();
    auto in = ports->input_client("tarvix-rt-in");
    ASSERT_TRUE(in.ok()) << in.error();
    auto in_port = (*in)->create_virtual("RT In", [](const uint8_t*, std::size_t) {});
    ASSERT_TRUE(in_port.ok()) << in_port.error();
    auto out = ports->output_client("tarvix-rt-out");
    ASSERT_TRUE(out.ok()) << out.error();
    auto out_port = (*out)->create_virtual("RT Out");
    ASSERT_TRUE(out_port.ok()) << out_port.error();
    EXPECT_EQ(probe->read(), std::optional<std::uint32_t>(48000));
    // Each MIDI client asks too where the ports are on JACK rather than on
    // an ALSA sequencer.
    EXPECT_EQ(refused_memory_locks(), refused_before_stream + asks * (jack_has_port("RT In") ? 3 : 1));

    Reservation later;
    ASSERT_TRUE(later.ok());
    const Memory after = memory();
    const SegmentMemory after_segments = segment_memory();
    EXPECT_EQ(after_segments.locked_elsewhere_kb, start_segments.locked_elsewhere_kb);
    if (!jackd2) {
        EXPECT_EQ(after.locked_kb, start.locked_kb);
    }
    EXPECT_EQ(earlier.resident_kb(), 0u);
    EXPECT_EQ(later.resident_kb(), 0u);
    // The clients themselves cost a few megabytes; the reservations 512 MiB.
    // jackd2's locked segments are the server's, shared with it.
    const long shared = jackd2 ? after_segments.jack_resident_kb - start_segments.jack_resident_kb : 0;
    EXPECT_LT(after.rss_kb - start.rss_kb - shared, 64 * 1024)
        << "resident " << start.rss_kb << " -> " << after.rss_kb << " kB, " << shared << " kB of it JACK's segments";
    EXPECT_EQ(::sched_getscheduler(static_cast<pid_t>(render_thread.load())), SCHED_FIFO);
    EXPECT_TRUE(stream.value()->pause());
}
