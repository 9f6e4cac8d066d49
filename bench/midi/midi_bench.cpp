// The input callback's cost per message, and a 1024-message burst taken off
// by the worker's receive.
#include "midi/inbound.hpp"

#include <benchmark/benchmark.h>

namespace {

// Each message is taken off again with the clock stopped, so the queue never holds more than one
// and its length does not affect the cost.
void BM_CallbackPerMessage(benchmark::State& state) {
    auto ch = std::make_shared<midi::InboundChannel>();
    midi::InboundSender tx(ch);
    // A control change on the first channel: controller 7, value 64.
    const uint8_t cc[3] = {0xB0, 7, 64};
    midi::MidiInboundEvent e;
    for (auto _ : state) {
        midi::enqueue_midi_message(cc, 3, 16, tx);
        state.PauseTiming();
        (void)ch->recv(e, std::chrono::milliseconds(0));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CallbackPerMessage);

// The channel is new in every pass, so its construction is timed too. Receiving with no wait ends
// the loop at the first result that is not an event, and any count other than 1024 marks the run
// as failed.
void BM_Burst1024(benchmark::State& state) {
    const uint8_t cc[3] = {0xB0, 7, 64};
    for (auto _ : state) {
        auto ch = std::make_shared<midi::InboundChannel>();
        midi::InboundSender tx(ch);
        for (int k = 0; k < 1024; ++k) midi::enqueue_midi_message(cc, 3, 16, tx);
        int got = 0;
        midi::MidiInboundEvent e;
        while (ch->recv(e, std::chrono::milliseconds(0)) == midi::InboundChannel::Recv::Event) ++got;
        if (got != 1024) state.SkipWithError("burst lost messages");
    }
}
BENCHMARK(BM_Burst1024);

} // namespace

BENCHMARK_MAIN();
