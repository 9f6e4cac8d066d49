// A bound controller's value reaches the runtime as the matching command.
#include "commands/midi/setup.hpp"

#include <gtest/gtest.h>

namespace {

namespace ac = core::audio_command;
using K = midi::MidiTarget::Kind;

// All five commands are queued before the first receive, so the checks below read them in the
// order they were sent; moving a send means moving its check.
TEST(MidiControlSink, EachEngineTargetSendsItsCommand) {
    auto [tx, rx] = core::audio_command_channel();
    auto sink = commands::midi::audio_control_sink(tx);
    EXPECT_TRUE(sink({{K::OutputAttenuationDb, 0}, -12.0f}));
    EXPECT_TRUE(sink({{K::CloudDensity, 0}, 0.5f}));
    EXPECT_TRUE(sink({{K::CloudIris, 0}, 0.25f}));
    EXPECT_TRUE(sink({{K::StereoWidth, 0}, 1.5f}));
    EXPECT_TRUE(sink({midi::MidiTarget::layer_rate(2), 3.0f}));
    // This kind has no engine command: the sink reports false and queues nothing, so the channel
    // is empty after the five receives.
    EXPECT_FALSE(sink({{K::XyX, 0}, 0.5f}));
    EXPECT_EQ(rx.try_recv()->get_if<ac::SetOutputAttenuation>()->db, -12.0f);
    EXPECT_EQ(rx.try_recv()->get_if<ac::SetCloudDensity>()->density, 0.5f);
    EXPECT_EQ(rx.try_recv()->get_if<ac::SetCloudIris>()->iris, 0.25f);
    EXPECT_EQ(rx.try_recv()->get_if<ac::SetStereoWidth>()->width, 1.5f);
    auto rate = rx.try_recv();
    // Checked first because the next two lines dereference the received command; slot 2 comes from
    // layer_rate(2).
    ASSERT_TRUE(rate && rate->is<ac::SetLayerRate>());
    EXPECT_EQ(rate->get_if<ac::SetLayerRate>()->slot, 2);
    EXPECT_EQ(rate->get_if<ac::SetLayerRate>()->rate, 3.0f);
    EXPECT_FALSE(rx.try_recv());
    rx.reset(); // the runtime is gone: the send fails and says so
    EXPECT_FALSE(sink({{K::CloudIris, 0}, 0.1f}));
}

} // namespace
