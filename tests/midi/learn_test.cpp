/*
 * Checks how controller values become parameter values, which binding lists are refused, and how a
 * learn request turns an incoming controller into a binding. The first two tests call plain
 * functions; the others use a fixture whose cc() passes one message through the capture, binding
 * and deadline steps on the same learn request, binding list and XY state. Time comes from a fake
 * clock moved by hand, so deadlines are checked to the millisecond. Captures and timeouts are read
 * back as the JSON payloads that the app's sink recorded.
 */
#include "midi/learn.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace midi;
using namespace std::chrono_literals;
using K = MidiTarget::Kind;

namespace {
// Controller 1 with no channel filter; an empty min or max leaves that end to the target's default
// range.
MidiCcBinding binding(MidiTarget target, std::optional<float> min = {}, std::optional<float> max = {},
                      bool invert = false) {
    return MidiCcBinding{1, std::nullopt, target, min, max, invert};
}
} // namespace

// A value of 64 on the density gives 64 / 127 = 0.50394. With min 0.8 and max 0.2 the range runs
// downwards, so 127 gives 0.2. Limits of -1 and 2 on the density still give 0 and 1 at the two
// ends, because the result stays within what the target accepts.
TEST(MidiBindings, MapsControllerValues) {
    struct Case {
        MidiCcBinding b;
        uint8_t value;
        float expected;
    } cases[] = {
        {binding({K::OutputAttenuationDb, 0}), 127, 0.0f},        {binding({K::OutputAttenuationDb, 0}), 0, -24.0f},
        {binding({K::CloudDensity, 0}), 64, 64.0f / 127.0f},      {binding({K::StereoWidth, 0}), 127, 2.0f},
        {binding(MidiTarget::layer_rate(0)), 0, 0.01f},           {binding(MidiTarget::layer_rate(0)), 127, 4.0f},
        {binding({K::CloudDensity, 0}, {}, {}, true), 127, 0.0f}, {binding({K::CloudIris, 0}, 0.2f, 0.8f), 127, 0.8f},
        {binding({K::CloudIris, 0}, 0.8f, 0.2f), 127, 0.2f},      {binding({K::CloudDensity, 0}, -1.0f, 2.0f), 0, 0.0f},
        {binding({K::CloudDensity, 0}, -1.0f, 2.0f), 127, 1.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(map_cc_value(c.b, c.value), c.expected) << int(c.value);
    EXPECT_NEAR(map_cc_value(binding({K::CloudDensity, 0}), 64), 0.50394f, 1e-5f);
}

// Slot 3 passes and slot 4 does not, so there are four layer slots; channels count from 0, which
// makes 16 the first one refused.
TEST(MidiBindings, ChecksAnInstalledList) {
    const MidiTarget d{K::CloudDensity, 0};
    struct Case {
        std::vector<MidiCcBinding> list;
        const char* error;
    } cases[] = {
        {{}, ""},
        {{MidiCcBinding{200, {}, d, {}, {}, false}}, "CC out of range: 200"},
        {{binding(d), MidiCcBinding{1, 16, d, {}, {}, false}}, "MIDI channel out of range: 16"},
        {{binding(d, INFINITY)}, "MIDI binding min must be finite."},
        {{binding(d, {}, NAN)}, "MIDI binding max must be finite."},
        {{binding(d, 0.5f, 0.5f)}, "MIDI binding min and max must not be equal."},
        {{binding(MidiTarget::layer_rate(4))}, "Layer slot out of range for MIDI binding: 4"},
        {{binding(MidiTarget::layer_rate(3), 0.5f, 0.6f)}, ""},
    };
    for (const auto& c : cases) {
        auto r = check_bindings(c.list);
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error);
    }
}

class MidiLearn : public ::testing::Test {
protected:
    midi_test::App app;
    midi_test::FakeClock clock;
    SharedLearn learn;
    SharedBindings bindings;
    XyState xy;
    std::vector<ControlChange> sent;
    ControlSink sink = [this](const ControlChange& c) {
        sent.push_back(c);
        return true;
    };

    // The order matters. Capture runs first so that the message which creates a binding also
    // drives it, and the deadline step runs last so that a message arriving exactly at the
    // deadline is captured before the request can time out.
    void cc(uint8_t channel, uint8_t number, uint8_t value) {
        learn_capture_step(learn, bindings, channel, number, clock.fn(), app.app);
        binding_step(bindings, channel, number, value, xy, sink, app.app);
        learn_deadline_step(learn, clock.fn(), app.app);
    }
    std::vector<std::string> results() const { return app.sink->payloads("midi_learn_result"); }
};

TEST_F(MidiLearn, PairsBothAxes) {
    // The true asks for both axes: capturing x puts a request for y in its place.
    arm_learn(learn, {K::XyX, 0}, true, clock.now());
    clock.advance(1s);
    cc(0, 20, 127);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0], R"({"state":"captured","target":{"kind":"xy_x"},"cc":20,"channel":0})");
    EXPECT_FLOAT_EQ(xy.x, 1.0f); // the capturing message drives at once
    clock.advance(300ms);
    cc(0, 20, 0); // the same controller is not the second axis
    EXPECT_EQ(results().size(), 1u);
    EXPECT_FLOAT_EQ(xy.x, 0.0f);
    // This makes 600 ms since x was captured, still inside the 700 ms allowed for the second axis.
    clock.advance(300ms);
    cc(1, 21, 127);
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1], R"({"state":"captured","target":{"kind":"xy_y"},"cc":21,"channel":1})");
    // The y axis runs the other way: 127 gives 0.0 here, where the same value gave 1.0 on x.
    EXPECT_FLOAT_EQ(xy.y, 0.0f);
    EXPECT_FALSE(learn.request);
    EXPECT_EQ(bindings.list.size(), 2u);
}

TEST_F(MidiLearn, SecondAxisTimesOutAfterPointSevenSeconds) {
    arm_learn(learn, {K::XyX, 0}, true, clock.now());
    // Capturing x starts the wait for y, so the deadline lies 700 ms after this message.
    cc(0, 20, 1);
    clock.advance(700ms);
    learn_deadline_step(learn, clock.fn(), app.app);
    EXPECT_EQ(results().size(), 1u); // up to and including the deadline
    clock.advance(1ms);
    learn_deadline_step(learn, clock.fn(), app.app);
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1], R"({"state":"timeout","target":{"kind":"xy_y"}})");
}

TEST_F(MidiLearn, CaptureReplacesOnlyTheSameTarget) {
    bindings.list = {MidiCcBinding{5, 2, MidiTarget::layer_rate(1), 0.5f, 2.0f, true},
                     MidiCcBinding{6, {}, MidiTarget::layer_rate(2), {}, {}, false}};
    arm_learn(learn, MidiTarget::layer_rate(1), false, clock.now());
    // The entry keeps its place, range and inversion and takes over the new controller and
    // channel. Value 0 inverted over 0.5 to 2.0 then gives 2.0.
    cc(3, 9, 0);
    ASSERT_EQ(bindings.list.size(), 2u);
    EXPECT_EQ(bindings.list[0].cc, 9);
    EXPECT_EQ(bindings.list[0].channel, 3);
    EXPECT_EQ(bindings.list[0].min, 0.5f);
    EXPECT_TRUE(bindings.list[0].invert);
    EXPECT_EQ(bindings.list[1].cc, 6);
    arm_learn(learn, {K::CloudDensity, 0}, false, clock.now());
    // The first density capture appends a third entry and the next one rewrites it for controller
    // 10, so the list ends at three and not four.
    cc(0, 9, 0);
    arm_learn(learn, {K::CloudDensity, 0}, false, clock.now());
    cc(0, 10, 0);
    EXPECT_EQ(bindings.list.size(), 3u);
    // Controller 9 drove the layer rate (inverted: 2.0) and once the density.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].target, MidiTarget::layer_rate(1));
    EXPECT_FLOAT_EQ(sent[0].value, 2.0f);
}

TEST_F(MidiLearn, ArmingReplacesWithoutNoticeAndAfterTheDeadlineNothingIsCaptured) {
    arm_learn(learn, {K::CloudIris, 0}, false, clock.now());
    arm_learn(learn, {K::StereoWidth, 0}, false, clock.now());
    clock.advance(2500ms);
    cc(0, 1, 64); // at the deadline: captured
    // One result for two armed requests: the replaced one ends without a payload.
    ASSERT_EQ(results().size(), 1u);
    EXPECT_NE(results()[0].find("stereo_width"), std::string::npos);
    arm_learn(learn, {K::CloudIris, 0}, false, clock.now());
    clock.advance(2501ms);
    // One millisecond late, so controller 2 is not bound and the request ends as a timeout.
    cc(0, 2, 64);
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1], R"({"state":"timeout","target":{"kind":"cloud_iris"}})");
}

// A request armed while a capture is in progress survives the capture.
TEST_F(MidiLearn, RequestArmedDuringACaptureIsKept) {
    arm_learn(learn, {K::CloudIris, 0}, false, clock.now());
    // The worker needs this mutex to store its binding, so it stops there with the request noted
    // but the capture unfinished.
    bindings.mutex.lock(); // hold the capture between its two learn-lock steps
    // Set on the worker and polled by the test thread, hence atomic.
    std::atomic<bool> asked{false};
    const midi::NowFn now = [&] {
        asked = true;
        return clock.now();
    };
    std::thread worker([&] { learn_capture_step(learn, bindings, 0, 7, now, app.app); });
    // The worker reads the clock under the learn lock while it notes its
    // request; once that lock is free again it has noted it.
    while (!asked) std::this_thread::sleep_for(1ms);
    { std::lock_guard passed(learn.mutex); }
    // Arms a different request while the worker waits. The capture must clear only the request it
    // noted, or this one would be lost.
    arm_learn(learn, {K::StereoWidth, 0}, false, clock.now());
    // Must come before the join, since the worker cannot finish while the bindings are locked.
    bindings.mutex.unlock();
    worker.join();
    // With the worker joined, the request can be read without its lock.
    ASSERT_TRUE(learn.request);
    EXPECT_EQ(learn.request->target, (MidiTarget{K::StereoWidth, 0}));
    ASSERT_EQ(results().size(), 1u);
    EXPECT_NE(results()[0].find("cloud_iris"), std::string::npos);
}

TEST_F(MidiLearn, BindingsFollowChannelAndSendEachMatch) {
    bindings.list = {MidiCcBinding{7, 1, {K::CloudDensity, 0}, {}, {}, false},
                     MidiCcBinding{7, {}, {K::StereoWidth, 0}, {}, {}, false},
                     MidiCcBinding{7, {}, {K::StereoWidth, 0}, {}, {}, true}};
    // On channel 0 the density binding, tied to channel 1, stays silent. The two width bindings
    // both fire, giving 2.0 and, inverted, 0.0.
    cc(0, 7, 127);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FLOAT_EQ(sent[1].value, 0.0f);
    // Channel 1 matches all three bindings, which brings the total from two to five.
    cc(1, 7, 127);
    EXPECT_EQ(sent.size(), 5u);
    auto updates = app.sink->payloads("midi_param_update");
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_EQ(updates[0], R"({"target":{"kind":"stereo_width"},"value":2.0})");
}
