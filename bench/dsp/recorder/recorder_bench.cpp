// The recorder writer's cost. While it keeps up with a live 96 kHz stereo
// stream (a feeder pushes 256-frame device buffers at real-time pace), and
// while no recording is wanted. Counters: cpu_share, the writer thread's CPU
// time over the wall time (goal: under 0.02 of one core while recording, 0
// while idle), and wakeups_per_s, the thread's voluntary context switches
// per second.
#include "audio_engine/stream/stream.hpp"
#include "dsp/recorder/bus.hpp"
#include "dsp/recorder/writer.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Readings are used in pairs, with the earlier one subtracted, so the clock's starting point does
// not matter.
double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// voluntary_ctxt_switches of thread `tid` of this process.
double wakeups(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    // The prefix test at position 0 passes over the "nonvoluntary_ctxt_switches:" line, which
    // contains the same words further in. The label is 24 characters long, and stod skips the
    // blank space before the number.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(24));
    // Also the result when the status file cannot be opened, since getline then fails at once.
    return 0;
}

// A writer on a thread of our own, so its CPU clock and switches can be read.
struct WriterRig {
    std::string folder;
    lib::Sender<dsp::recorder::RecorderCommand> commands;
    lib::Receiver<core::RecordingEvent> events;
    std::shared_ptr<dsp::recorder::RecorderShared> shared = std::make_shared<dsp::recorder::RecorderShared>();
    std::unique_ptr<audio_engine::stream::RecordingTap> tap;
    dsp::recorder::RecorderControl control;
    // Set by the writer thread as its first act and polled by the constructor; 0 means the thread
    // has not started yet.
    std::atomic<pid_t> tid{0};
    std::thread writer;
    clockid_t clock{};

    WriterRig() {
        // mkdtemp writes the final name over the X's, so this must be a writable array. On failure
        // folder stays empty, which the recording benchmark and the destructor both test.
        char name[] = "/tmp/tarvix-bench-XXXXXX";
        if (::mkdtemp(name)) folder = name;
        auto [commands_tx, commands_rx] = lib::unbounded<dsp::recorder::RecorderCommand>();
        auto [events_tx, events_rx] = lib::unbounded<core::RecordingEvent>();
        commands = commands_tx;
        events = events_rx;
        shared->recording = std::make_shared<std::atomic<bool>>(false);
        shared->ring = std::make_shared<dsp::recorder::SampleRing>(dsp::recorder::kRingSamples);
        // Started only after the flag and the ring are in place, because the thread reads shared
        // through this. The lambda is mutable so that it can move its captured channel ends out.
        writer = std::thread([this, rx = std::move(commands_rx), events_tx]() mutable {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            dsp::recorder::recorder_thread(std::move(rx), shared, std::move(events_tx));
        });
        while (tid == 0) std::this_thread::sleep_for(1ms);
        // Needs a thread that has not been joined; the clock id then lets the benchmark thread
        // read the writer's CPU time.
        pthread_getcpuclockid(writer.native_handle(), &clock);
        control = dsp::recorder::RecorderControl(commands, shared);
        // The tap gets the same flag and ring that the writer thread reaches through shared.
        tap = audio_engine::stream::RecordingTap::claim(shared->recording, shared->ring,
                                                        std::make_shared<std::atomic<bool>>(false));
    }

    // Nothing here sends the thread a stop message: tap, control and the command sender are let go
    // first, because join blocks until the thread function returns. The folder goes last, when the
    // writer can no longer be using it.
    ~WriterRig() {
        tap.reset();
        control = dsp::recorder::RecorderControl();
        commands.reset();
        writer.join();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

void BM_RecorderWriter96k(benchmark::State& state) {
    constexpr std::uint32_t kRate = 96000;
    constexpr std::size_t kBuffer = 256;
    const auto seconds = std::chrono::duration<double>(static_cast<double>(state.range(0)));
    WriterRig rig;
    if (rig.folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    double share = 0, rate = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        (void)rig.control.start(rig.folder + "/take.wav", kRate);
        // Both baselines are read after start and their ends before stop, so neither call falls
        // within the measured span.
        const double cpu0 = cpu_seconds(rig.clock), woke0 = wakeups(rig.tid);
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        while (std::chrono::steady_clock::now() - t0 < seconds) {
            for (std::size_t k = 0; k < kBuffer; ++k, ++frames) {
                // A ramp from 0 to 8388607 that then wraps, so the negated right channel cannot
                // overflow.
                const auto v = static_cast<std::int32_t>(frames % 8388608);
                rig.tap->push_frame(v, -v);
            }
            // The deadline moves by a fixed 2,666,666 ns (256 frames at 96 kHz) whatever the time
            // is now. A late wake-up is therefore made up by shorter sleeps and does not slow the
            // stream.
            next += std::chrono::nanoseconds(1'000'000'000ull * kBuffer / kRate);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Divided by the time really spent, as the last buffer can overrun the requested length:
        // 0.06 s of CPU over 3 s gives 0.02.
        share = (cpu_seconds(rig.clock) - cpu0) / wall;
        rate = (wakeups(rig.tid) - woke0) / wall;
        (void)rig.control.stop();
    }
    state.counters["cpu_share"] = share;
    state.counters["wakeups_per_s"] = rate;
    state.counters["dropped_frames"] = static_cast<double>(rig.tap->dropped_frames());
}

// No recording wanted: the writer should cost nothing and never wake.
void BM_RecorderWriterIdle(benchmark::State& state) {
    const auto seconds = std::chrono::duration<double>(static_cast<double>(state.range(0)));
    WriterRig rig;
    double share = 0, rate = 0;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds(rig.clock), woke0 = wakeups(rig.tid);
        const auto t0 = std::chrono::steady_clock::now();
        // Neither start nor push_frame is called in this benchmark, so the writer has only its own
        // waiting to do.
        std::this_thread::sleep_for(seconds);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_seconds(rig.clock) - cpu0) / wall;
        rate = (wakeups(rig.tid) - woke0) / wall;
    }
    state.counters["cpu_share"] = share;
    state.counters["wakeups_per_s"] = rate;
}

// Arg is the length in seconds, so one iteration is a full run. Real time is reported because this
// thread mostly sleeps and its CPU time would say little.
BENCHMARK(BM_RecorderWriter96k)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecorderWriterIdle)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
