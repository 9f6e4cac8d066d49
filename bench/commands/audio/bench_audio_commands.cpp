// The way of a command from the interface's request to the audio runtime's
// receive: the channel alone, one small command through the dispatcher, and
// the per-frame stream of loop levels (10,000 segments) through the
// dispatcher. "frame_share" is the wall time as a fraction of a 60 Hz frame;
// the Run cases do the command thread's work (read, check, send) on the
// calling thread, without the thread hops. The level list's cost is the
// parsed argument tree (one large block per request, about 170 bytes per
// number): where the allocator hands such blocks back to the system each
// time, every request pays for fresh pages; compare a run with
// MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=268435456.
#include "core/audio_command/channel.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "tests/commands/audio/audio_probe.hpp"
#include "tests/support/command_fixture.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

namespace cmd = core::audio_command;
constexpr double kFrameSeconds = 1.0 / 60.0;

void BM_ChannelSendReceive(benchmark::State& state) {
    auto [tx, rx] = core::audio_command_channel();
    for (auto _ : state) {
        (void)tx.send(cmd::SetGlobalBpm{120.0f});
        auto c = rx.recv();
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ChannelSendReceive);

// The dispatcher's answer, then the receiver's command.
void dispatch_and_receive(benchmark::State& state, const char* command, const std::string& args) {
    tests::audio::AudioProbe probe;
    auto dispatcher = tests::audio::make_dispatcher();
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = tests::support::call(*dispatcher, command, args);
        auto c = probe.receiver().recv();
        if (!reply.ok || !c) state.SkipWithError("no command arrived");
        benchmark::DoNotOptimize(c);
    }
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                       static_cast<double>(state.iterations());
    state.counters["frame_share"] = per / kFrameSeconds;
}

void BM_DispatchSetGlobalBpm(benchmark::State& state) {
    dispatch_and_receive(state, "set_global_bpm", R"({"bpm":120})");
}
BENCHMARK(BM_DispatchSetGlobalBpm);

// What the interface sends: levels with three decimals.
std::string levels_args(int64_t count) {
    std::string args = R"({"levels":[)";
    for (int64_t i = 0; i < count; ++i) {
        if (i) args += ',';
        args += std::to_string((i % 1000) / 1000.0).substr(0, 5);
    }
    return args + "]}";
}

void BM_DispatchSetLoopLevels(benchmark::State& state) {
    const auto args = levels_args(state.range(0));
    dispatch_and_receive(state, "set_loop_levels", args);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(args.size()));
}
BENCHMARK(BM_DispatchSetLoopLevels)->Arg(10000)->Unit(benchmark::kMicrosecond);

void run_and_receive(benchmark::State& state, const char* command, const std::string& args) {
    tests::audio::AudioProbe probe;
    auto dispatcher = tests::audio::make_dispatcher();
    const lib::CommandEntry* entry = dispatcher->registry().find(command);
    const lib::InvokeRequest request{command, args, false};
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = lib::run_command(*entry, request);
        auto c = probe.receiver().recv();
        if (!reply.ok || !c) state.SkipWithError("no command arrived");
        benchmark::DoNotOptimize(c);
    }
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                       static_cast<double>(state.iterations());
    state.counters["frame_share"] = per / kFrameSeconds;
}

void BM_RunSetGlobalBpm(benchmark::State& state) { run_and_receive(state, "set_global_bpm", R"({"bpm":120})"); }
BENCHMARK(BM_RunSetGlobalBpm);

void BM_RunSetLoopLevels(benchmark::State& state) {
    run_and_receive(state, "set_loop_levels", levels_args(state.range(0)));
}
BENCHMARK(BM_RunSetLoopLevels)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
