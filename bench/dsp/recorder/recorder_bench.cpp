// The recorder writer's cost while it keeps up with a live 96 kHz stereo
// stream: a feeder pushes 256-frame device buffers at real-time pace, and
// the counter cpu_share is the writer thread's CPU time over the wall time
// (goal: under 0.02 of one core).
#include "audio_engine/stream/stream.hpp"
#include "dsp/recorder/bus.hpp"
#include "dsp/recorder/writer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

using namespace std::chrono_literals;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void BM_RecorderWriter96k(benchmark::State& state) {
    constexpr std::uint32_t kRate = 96000;
    constexpr std::size_t kBuffer = 256;
    const auto seconds = std::chrono::duration<double>(static_cast<double>(state.range(0)));
    char folder[] = "/tmp/tarvix-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/take.wav";

    auto [commands_tx, commands_rx] = lib::unbounded<dsp::recorder::RecorderCommand>();
    auto [events_tx, events_rx] = lib::unbounded<core::RecordingEvent>();
    auto recording = std::make_shared<std::atomic<bool>>(false);
    auto ring = std::make_shared<dsp::recorder::SampleRing>(dsp::recorder::kRingSamples);
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    // The writer on a thread of our own, so its CPU clock can be read.
    std::thread writer(dsp::recorder::recorder_thread, std::move(commands_rx), ring, recording, events_tx);
    clockid_t writer_clock{};
    pthread_getcpuclockid(writer.native_handle(), &writer_clock);
    dsp::recorder::RecorderControl control(commands_tx, recording);
    auto tap = audio_engine::stream::RecordingTap::claim(recording, ring, claimed);

    double share = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        (void)control.start(path, kRate);
        const double cpu0 = cpu_seconds(writer_clock);
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        while (std::chrono::steady_clock::now() - t0 < seconds) {
            for (std::size_t k = 0; k < kBuffer; ++k, ++frames) {
                const auto v = static_cast<std::int32_t>(frames % 8388608);
                tap->push_frame(v, -v);
            }
            next += std::chrono::nanoseconds(1'000'000'000ull * kBuffer / kRate);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_seconds(writer_clock) - cpu0) / wall;
        (void)control.stop();
    }
    state.counters["cpu_share"] = share;
    state.counters["dropped_frames"] = static_cast<double>(tap->dropped_frames());

    tap.reset();
    control = dsp::recorder::RecorderControl();
    commands_tx.reset();
    writer.join();
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_RecorderWriter96k)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
