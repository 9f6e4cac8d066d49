/*
 * Exercises the audio command type and the channel that carries it between threads. A command is
 * sent as one of its variant structs, arrives as a core::AudioCommand, and is then told apart by
 * name() or get_if. The channel tests cover order, a backlog built up before the first receive,
 * and sending after the receiver is gone.
 */
#include "core/audio_command/channel.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cmd = core::audio_command;

namespace {

TEST(AudioCommand, EveryVariantHasItsOwnName) {
    ASSERT_EQ(cmd::kVariantCount, 47u);
    // The set drops repeats, so two variants sharing a name would leave fewer than 47 entries.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < cmd::kVariantCount; ++i) names.insert(cmd::variant_name(i));
    EXPECT_EQ(names.size(), 47u);
    EXPECT_FALSE(names.contains(""));
    EXPECT_EQ(core::AudioCommand(cmd::StartLoops{}).name(), "StartLoops");
    EXPECT_EQ(core::AudioCommand(cmd::SetGlobalBpm{}).name(), "SetGlobalBpm");
    EXPECT_EQ(core::AudioCommand(cmd::DeviceSampleRateChanged{}).name(), "DeviceSampleRateChanged");
}

TEST(AudioCommandChannel, DeliversInOrderAndTheLastBpmStays) {
    auto [tx, rx] = core::audio_command_channel();
    ASSERT_TRUE(tx.send(cmd::SetGlobalBpm{90.0f}).ok());
    ASSERT_TRUE(tx.send(cmd::StopLoops{}).ok());
    ASSERT_TRUE(tx.send(cmd::SetGlobalBpm{120.0f}).ok());
    // Holds views that are read after each command is gone, so name() has to point at text that
    // outlives the command.
    std::vector<std::string_view> seen;
    float bpm = 0.0f;
    while (auto c = rx.try_recv()) {
        seen.push_back(c->name());
        if (auto* b = c->get_if<cmd::SetGlobalBpm>()) bpm = b->bpm;
    }
    EXPECT_EQ(seen, (std::vector<std::string_view>{"SetGlobalBpm", "StopLoops", "SetGlobalBpm"}));
    EXPECT_EQ(bpm, 120.0f);
}

TEST(AudioCommandChannel, ASlowReceiverGetsEveryCommandOfASenderInOrder) {
    auto [tx, rx] = core::audio_command_channel();
    // The thread gets its own copy of the sending end, while the test keeps the first one open
    // until the end.
    std::thread sender([tx = tx] {
        for (uint32_t i = 0; i < 1000; ++i) (void)tx.send(cmd::ActivateSourceSlot{0, i});
    });
    // The receiver starts late, as the runtime does after a long decode.
    sender.join();
    // All 1000 commands wait in the channel by now; a channel that blocked when full would hang at
    // the join, and one that dropped any would break the count in fade_ms.
    for (uint32_t i = 0; i < 1000; ++i) {
        auto c = rx.try_recv();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->get_if<cmd::ActivateSourceSlot>()->fade_ms, i);
    }
    EXPECT_FALSE(rx.try_recv());
}

TEST(AudioCommandChannel, ClosedChannelGivesTheCommandsErrorText) {
    auto [tx, rx] = core::audio_command_channel();
    rx.reset();
    auto r = tx.send(cmd::StopRecording{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "sending on a closed channel");
}

} // namespace
