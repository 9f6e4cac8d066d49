/*
 * Sends cloud, delay and reverb settings through the dispatcher and compares the field that
 * arrives with the value given. One table of arguments and checks serves both the open and the
 * closed channel, and a second one holds arguments that fail to decode. The receiver comes from
 * the audio probe, as cloud commands travel through the same channel as the audio ones.
 */
#include "lib/dispatch/dispatcher.hpp"
#include "tests/commands/audio/audio_probe.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace cmd = core::audio_command;
using tests::support::call;

namespace {

class CloudCommands : public ::testing::Test {
protected:
    void SetUp() override { dispatcher = tests::audio::make_dispatcher(); }
    tests::audio::AudioProbe probe;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

// T and M are deduced from the member pointer and V from the expected value, so the table writes
// uint8_t{7} or 2.0f to compare like types. The returned check owns copies of both, as it runs
// long after the table was built.
template <class T, class M, class V>
std::function<void(const core::AudioCommand&)> carries(M T::*member, V expected) {
    return [=](const core::AudioCommand& c) {
        auto* v = c.get_if<T>();
        ASSERT_NE(v, nullptr) << c.name();
        EXPECT_EQ(v->*member, expected);
    };
}

struct SendCase {
    const char* command;
    const char* args;
    std::function<void(const core::AudioCommand&)> check;
};

// Values travel unchanged, out-of-range ones included: the engine clamps.
const SendCase kCases[] = {
    {"set_cloud_mode", R"({"enabled":true})", carries(&cmd::SetCloudMode::enabled, true)},
    {"set_cloud_density", R"({"density":2.0})", carries(&cmd::SetCloudDensity::density, 2.0f)},
    {"set_cloud_cost", R"({"cost":0})", carries(&cmd::SetCloudCost::cost, uint8_t{0})},
    {"set_cloud_cost", R"({"cost":7})", carries(&cmd::SetCloudCost::cost, uint8_t{7})},
    {"set_cloud_iris", R"({"iris":0.5})", carries(&cmd::SetCloudIris::iris, 0.5f)},
    {"set_max_simultaneous_grains", R"({"maxSimultaneousGrains":0})",
     carries(&cmd::SetMaxSimultaneousGrains::max_grains, uint64_t{0})},
    {"set_max_simultaneous_grains", R"({"maxSimultaneousGrains":18446744073709551615})",
     carries(&cmd::SetMaxSimultaneousGrains::max_grains, std::numeric_limits<uint64_t>::max())},
    {"set_delay_div", R"({"div":-3})", carries(&cmd::SetDelayDiv::div, -3.0f)},
    {"set_delay_tone", R"({"tone":0.25})", carries(&cmd::SetDelayTone::tone, 0.25f)},
    {"set_delay_feedback", R"({"feedback":1.5})", carries(&cmd::SetDelayFeedback::feedback, 1.5f)},
    {"set_delay_mix", R"({"mix":1e39})", carries(&cmd::SetDelayMix::mix, std::numeric_limits<float>::infinity())},
    {"set_reverb_send", R"({"send":0.75})", carries(&cmd::SetReverbSend::send, 0.75f)},
    {"set_reverb_mix", R"({"mix":-0.5})", carries(&cmd::SetReverbMix::mix, -0.5f)},
};

TEST_F(CloudCommands, EachSendsItsValueUnchanged) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto reply = call(*dispatcher, c.command, c.args);
        EXPECT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, "null");
        // Taking inside the loop keeps one case's command from being counted in the next.
        auto got = probe.take();
        ASSERT_EQ(got.size(), 1u);
        // The values include 1e39, which arrives as a float infinity, and the largest uint64_t,
        // which would change if it passed through a double.
        c.check(got[0]);
    }
}

TEST_F(CloudCommands, AClosedChannelAnswersItsErrorText) {
    probe.close();
    // The arguments are the ones that succeed above, so the missing receiver is the only cause of
    // failure. The checks are not run, as nothing arrives.
    for (const auto& c : kCases) {
        auto reply = call(*dispatcher, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.body, "sending on a closed channel") << c.command;
    }
}

TEST_F(CloudCommands, ArgumentsThatDoNotFitTheirTypeFailBeforeAnySend) {
    // 256 is one more than a uint8_t holds, -1 has no unsigned form, "a" is not a number and {}
    // lacks its key. The null checks are never called.
    const SendCase bad[] = {
        {"set_cloud_cost", R"({"cost":256})", nullptr},
        {"set_max_simultaneous_grains", R"({"maxSimultaneousGrains":-1})", nullptr},
        {"set_cloud_density", R"({"density":"a"})", nullptr},
        {"set_cloud_mode", "{}", nullptr},
    };
    for (const auto& c : bad) {
        auto reply = call(*dispatcher, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.body.rfind("invalid args `", 0), 0u) << reply.body;
    }
    // One take after the loop covers all the calls, since nothing has emptied the channel before.
    EXPECT_TRUE(probe.take().empty());
}

} // namespace
