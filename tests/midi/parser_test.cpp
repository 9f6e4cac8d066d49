/*
 * Checks how raw MIDI bytes become events and how clock ticks become tempo announcements. Bytes go
 * through enqueue_midi_message into a bounded channel, and the tests read the events back from its
 * receiving end. The channel's own rules are tested as well: it drops events when full, and it
 * closes with its sender once the queue is drained. The tempo tests feed made-up instants to
 * ClockTempo and keep the announcements it returns.
 */
#include "midi/inbound.hpp"
#include "midi/tempo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace midi;
using E = MidiInboundEvent;

namespace {

// The sender's scope ends before reading, so the loop drains the queue and stops at the first
// result that is not an event. The capacity has to exceed the expected event count, or events
// would be dropped unnoticed.
std::vector<E> parse(std::vector<uint8_t> bytes, uint8_t filter, std::size_t capacity = 64) {
    auto ch = std::make_shared<InboundChannel>(capacity);
    {
        InboundSender tx(ch);
        enqueue_midi_message(bytes.data(), bytes.size(), filter, tx);
    }
    std::vector<E> out;
    E e;
    while (ch->recv(e, std::chrono::milliseconds(0)) == InboundChannel::Recv::Event) {
        e.at = {}; // instants checked apart
        out.push_back(e);
    }
    return out;
}

// Has an empty instant, to equal the events whose instant parse() clears.
const E kClock = E::clock({});

} // namespace

TEST(MidiParser, BytesToEvents) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // 0 to 15 lets one channel through and 16 lets all through. With 16 a note's channel picks
        // its slot, so channel index 2 gives slot 2 and index 4 gives nothing; with a single
        // channel the slot is 0.
        uint8_t filter;
        // Data bytes keep their low seven bits, so 0x94 becomes 0x14. A 0xF8 inside a controller
        // message counts twice: as a clock event, and as data 0x78.
        std::vector<E> events;
    } cases[] = {
        {"empty", {}, 16, {}},
        {"clock alone", {0xF8}, 16, {kClock}},
        {"clock among data", {0xF8, 0x01, 0xF8}, 16, {kClock, kClock}},
        {"clock inside a cc", {0xB0, 0xF8, 0x10}, 16, {kClock, E::cc(0, 0x78, 0x10)}},
        {"note on ch 3, all channels", {0x92, 60, 100}, 16, {E::note_on(2, 60, 100, 2)}},
        {"note on ch 5, all channels", {0x94, 60, 100}, 16, {}},
        {"note on, filter ch 3", {0x92, 60, 100}, 2, {E::note_on(0, 60, 100, 2)}},
        {"note on ch 1, filter ch 3", {0x90, 60, 100}, 2, {}},
        {"velocity 0 is nothing", {0x90, 60, 0}, 16, {}},
        {"note on cut short", {0x90, 60}, 16, {}},
        {"cc", {0xB3, 0x94, 0xFF}, 16, {E::cc(3, 0x14, 0x7F)}},
        {"cc cut short", {0xB0, 7}, 16, {}},
        {"cc on another channel", {0xB1, 7, 1}, 0, {}},
        {"program change", {0xC0, 5}, 0, {E::program_change(5)}},
        {"program change cut short", {0xC0}, 16, {}},
        {"filter above 16 acts as 15", {0xBF, 1, 2}, 200, {E::cc(15, 1, 2)}},
        {"note off", {0x80, 60, 64}, 16, {}},
        {"pitch bend", {0xE0, 0, 64}, 16, {}},
        {"no running status", {60, 100}, 16, {}},
        {"start", {0xFA}, 16, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.bytes, c.filter), c.events) << c.what;
}

TEST(MidiParser, OneInstantPerMessageAndDropsWhenFull) {
    auto ch = std::make_shared<InboundChannel>(3);
    InboundSender tx(ch);
    const auto before = std::chrono::steady_clock::now();
    const std::vector<uint8_t> bytes = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
    // Five ticks meet room for three, so two are dropped and the call does not block. All of them
    // carry the instant taken for the whole message.
    enqueue_midi_message(bytes.data(), bytes.size(), 16, tx);
    std::vector<E> got;
    E e;
    while (ch->recv(e, std::chrono::milliseconds(0)) == InboundChannel::Recv::Event) got.push_back(e);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_GE(got[0].at, before);
    EXPECT_EQ(got[0].at, got[2].at);
}

TEST(InboundChannel, ClosesWhenTheSenderGoesAndHandsOutWhatIsQueued) {
    auto ch = std::make_shared<InboundChannel>();
    {
        InboundSender tx(ch);
        ASSERT_TRUE(tx.try_send(E::program_change(1)));
        E e;
        EXPECT_EQ(ch->recv(e, std::chrono::milliseconds(0)), InboundChannel::Recv::Event);
        // With the sender alive an empty queue is a timeout, not a close.
        EXPECT_EQ(ch->recv(e, std::chrono::milliseconds(1)), InboundChannel::Recv::Timeout);
        ASSERT_TRUE(tx.try_send(E::program_change(2)));
    }
    E e;
    // The sender is gone, but the event it queued is still handed out before Closed is reported.
    EXPECT_EQ(ch->recv(e, std::chrono::milliseconds(1)), InboundChannel::Recv::Event);
    EXPECT_EQ(e.number, 2);
    EXPECT_EQ(ch->recv(e, std::chrono::milliseconds(1)), InboundChannel::Recv::Closed);
    EXPECT_FALSE(ch->try_send(E::program_change(3)));
}

namespace {
// The announced tempi for ticks at the given gaps (seconds) from a start.
std::vector<std::pair<double, float>> tempo_run(const std::vector<double>& gaps) {
    ClockTempo tempo;
    Instant t{};
    std::vector<std::pair<double, float>> out;
    // Kept as a sum of the gaps themselves, since the instants are cut to whole nanoseconds.
    double at = 0;
    (void)tempo.on_clock(t);
    for (double g : gaps) {
        at += g;
        t += std::chrono::nanoseconds(static_cast<int64_t>(g * 1e9));
        if (auto bpm = tempo.on_clock(t)) out.emplace_back(at, *bpm);
    }
    return out;
}
} // namespace

TEST(ClockTempo, SteadyTicksAnnounceOnce) {
    // At 24 ticks per beat, 0.0208333 s a tick is 120 beats per minute. Two seconds of unchanged
    // tempo bring a single announcement.
    auto sent = tempo_run(std::vector<double>(96, 0.0208333));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].second, 120.0f, 0.01f);
}

TEST(ClockTempo, TooCloseAndTooFarTicks) {
    // Gaps of 0.4 ms would mean 6250 beats per minute and are ignored. A gap of 3 s works out at
    // 0.83 and is announced as 1.
    EXPECT_TRUE(tempo_run({0.0004, 0.0004, 0.0004}).empty());
    auto slow = tempo_run({3.0});
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].second, 1.0f);
}

TEST(ClockTempo, ChangeIsRateLimitedAndMovesTowardsTheNewTempo) {
    std::vector<double> gaps(24, 60.0 / (24 * 120));
    // Half a second at 120 is followed by about 2.7 s at 90, long enough for several announcements
    // on the way down.
    gaps.insert(gaps.end(), 96, 60.0 / (24 * 90));
    auto sent = tempo_run(gaps);
    ASSERT_GE(sent.size(), 3u);
    for (std::size_t k = 1; k < sent.size(); ++k) {
        // At least 0.18 s lies between announcements, less a small allowance for rounding. They
        // fall steadily and do not overshoot 90.
        EXPECT_GE(sent[k].first - sent[k - 1].first, 0.18 - 1e-6);
        EXPECT_LT(sent[k].second, sent[k - 1].second);
        EXPECT_GE(sent[k].second, 90.0f - 0.01f);
    }
    EXPECT_NEAR(sent.back().second, 90.0f, 1.0f);
}
