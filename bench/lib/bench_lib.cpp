// The command path: reading the arguments of a large slot load (every
// level stream and slot load carries one value per segment), and a full
// round trip of a small synchronous command through the command thread.
#include "commands/audio/args.hpp"
#include "lib/dispatch/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <future>
#include <string>

namespace {

// All three lists get n entries. Segments touch end to end, so number 2 is [8820,13230]; the
// ternaries leave the comma off each first entry.
std::string load_slot_args(std::size_t n) {
    std::string s = R"({"slot":1,"path":"/music/a.wav","loopMode":"oneLoop","activate":true,"segments":[)";
    for (std::size_t i = 0; i < n; ++i)
        s += (i ? ",[" : "[") + std::to_string(i * 4410) + "," + std::to_string(i * 4410 + 4410) + "]";
    s += R"(],"rms":[)";
    // The index modulo 1000 becomes the digits after the point: 5 gives 0.5 and 123 gives 0.123,
    // so values stay below 1.
    for (std::size_t i = 0; i < n; ++i) s += (i ? ",0." : "0.") + std::to_string(i % 1000);
    s += R"(],"points":[)";
    for (std::size_t i = 0; i < n; ++i) s += (i ? ",[0.25,-0.5]" : "[0.25,-0.5]");
    return s + "]}";
}

void BM_ReadLoadSourceSlotArgs(benchmark::State& state) {
    const std::string text = load_slot_args(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Fresh for every pass, so no parsed result carries over, and declared before input, which
        // is made with a reference to it.
        core::json::Value storage;
        auto input = lib::make_args_input(text, false, storage);
        auto args = lib::read_args<commands::audio::LoadSourceSlotArgs>("load_source_slot", input);
        benchmark::DoNotOptimize(args);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLoadSourceSlotArgs)->Arg(100)->Arg(5000);

void BM_SyncRoundTrip(benchmark::State& state) {
    auto registry = std::make_shared<lib::Registry>();
    // The handler does nothing, which leaves the cost of the path itself: reading the arguments,
    // handing over and replying.
    registry->add<commands::audio::SetGlobalBpmArgs>("set_global_bpm", [](const commands::audio::SetGlobalBpmArgs&) {});
    lib::Dispatcher dispatcher(registry);
    for (auto _ : state) {
        std::promise<lib::CommandReply> done;
        auto answer = done.get_future();
        dispatcher.invoke({"set_global_bpm", R"({"bpm":120})", false},
                          [&done](lib::CommandReply r) { done.set_value(std::move(r)); });
        // Blocks until the reply arrives. The callback refers to the promise on this stack frame,
        // so the iteration must not end before that.
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_SyncRoundTrip);

} // namespace

BENCHMARK_MAIN();
