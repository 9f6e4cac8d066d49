/*
 * Drives the audio commands through a dispatcher and checks both ends of a call: the reply to the
 * caller and the typed command that comes out of the channel. The fixture's probe puts a fresh
 * sender into the shared application state, so what a handler sends can be taken back out of the
 * probe. Tables of command, JSON arguments and expected result feed several of the tests, from
 * argument decoding through range checks and clamping to the payload received. The probe has to
 * exist before a command is called, and a take empties the channel for the next case.
 */
#include "dsp/window/window_table.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "tests/commands/audio/audio_probe.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cmd = core::audio_command;
using tests::support::call;

namespace {

// Both members are rebuilt for each test, so a command left in the channel by one test cannot
// reach the next. The probe is constructed with the fixture and is therefore ready before SetUp
// builds the dispatcher.
class AudioCommands : public ::testing::Test {
protected:
    void SetUp() override { dispatcher = tests::audio::make_dispatcher(); }

    // Calls the command and returns what reached the receiver.
    std::vector<core::AudioCommand> send(const std::string& name, const std::string& args, lib::CommandReply& reply) {
        // The take returns all that is queued, not only what this call sent, so a count of one
        // also shows that nothing was left over from an earlier case.
        reply = call(*dispatcher, name, args);
        return probe.take();
    }

    tests::audio::AudioProbe probe;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

// Every sending command with valid arguments: one command of its variant,
// answer null.
struct Sent {
    const char* command;
    const char* args;
    const char* variant;
};
// The rows also show which text is free: set_spatialisation_mode takes "Whatever" and
// start_multi_source_loops takes loopMode "x", while set_oversampling_mode refuses unknown modes.
// Optional keys such as fadeMs, gain and activate are left out, so their absence is covered too.
const Sent kEverySender[] = {
    {"stop_loops", "{}", "StopLoops"},
    {"start_loops", R"({"path":"a.wav","segments":[[0,4]],"loopMode":"forward"})", "StartLoops"},
    {"stop_looping", "{}", "StopLooping"},
    {"recovery_poke", "{}", "RecoveryPoke"},
    {"set_bpm_align", R"({"enabled":true})", "SetBpmAlign"},
    {"set_loop_mode", R"({"loopMode":"pingpong"})", "SetLoopMode"},
    {"set_loop_pans", R"({"pans":[0.5]})", "SetLoopPans"},
    {"set_global_bpm", R"({"bpm":120})", "SetGlobalBpm"},
    {"set_layer_rate", R"({"slot":1,"rate":2})", "SetLayerRate"},
    {"stop_recording", "{}", "StopRecording"},
    {"play_preview_at", R"({"path":"a.wav","position":0.5,"durationMs":300})", "PlayPreviewAt"},
    {"resync_bpm_grid", "{}", "ResyncBpmGrid"},
    {"set_loop_levels", R"({"levels":[1,0.5]})", "SetLoopLevels"},
    {"start_recording", R"({"outputPath":"/tmp/out.wav"})", "StartRecording"},
    {"load_source_slot", R"({"slot":3,"path":"a.wav","segments":[],"loopMode":"forward"})", "LoadSourceSlot"},
    {"set_loop_overlap", R"({"enabled":true})", "SetLoopOverlap"},
    {"set_stereo_width", R"({"width":1.5})", "SetStereoWidth"},
    {"clear_source_slot", R"({"slot":0})", "ClearSourceSlot"},
    {"play_segment_once", R"({"slot":2,"path":"a.wav","segment":[0,10]})", "PlaySegmentOnce"},
    {"set_limiter_enabled", R"({"enabled":false})", "SetLimiterEnabled"},
    {"set_oversampling_2x", R"({"enabled":true})", "SetOversampling2x"},
    {"activate_source_slot", R"({"slot":1})", "ActivateSourceSlot"},
    {"set_oversampling_mode", R"({"mode":"2x"})", "SetOversamplingMode"},
    {"restart_loop_transport", "{}", "RestartLoopTransport"},
    {"set_source_slot_points", R"({"slot":1,"points":[[0.1,0.2]]})", "SetSourceSlotPoints"},
    {"set_spatialisation_mode", R"({"mode":"Whatever"})", "SetSpatialisationMode"},
    {"start_multi_source_loops", R"({"sources":[{"path":"a","segments":[]}],"loopMode":"x"})", "StartMulti"},
    {"set_oneshot_zero_cross_snap", R"({"enabled":true})", "SetOneshotZeroCrossSnap"},
};

TEST_F(AudioCommands, EverySenderSendsOneCommandOfItsVariantAndAnswersNull) {
    // The count is fixed so that a row lost from the table fails here. A new row and this number
    // have to change together.
    ASSERT_EQ(std::size(kEverySender), 28u);
    for (const auto& c : kEverySender) {
        lib::CommandReply reply;
        auto got = send(c.command, c.args, reply);
        EXPECT_TRUE(reply.ok) << c.command << ": " << reply.body;
        EXPECT_EQ(reply.body, "null") << c.command;
        // The size has to hold before got[0] is read. The ASSERT form leaves the test at the first
        // command that sent nothing or sent twice.
        ASSERT_EQ(got.size(), 1u) << c.command;
        EXPECT_EQ(got[0].name(), c.variant) << c.command;
    }
}

TEST_F(AudioCommands, AClosedChannelAnswersItsErrorText) {
    // The sender stays in the shared state and only the receiver goes away, so the valid calls
    // below get as far as the send and fail there. They bypass the send helper because no receiver
    // is left to take from.
    probe.close();
    for (const auto& c : kEverySender) {
        auto reply = call(*dispatcher, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.body, "sending on a closed channel") << c.command;
    }
}

// Failed checks answer their sentence and send nothing; checks run in
// table order.
TEST_F(AudioCommands, FailedChecksAnswerTheirSentenceAndSendNothing) {
    // Five commands share this sentence, while set_layer_rate has its own wording that starts with
    // "Layer slot".
    const std::string slot = "Source slot must be in range 0..=3.";
    // A number such as 1e39 is valid JSON but lies beyond the largest float, about 3.4e38, so it
    // turns into infinity and meets the finite check. Slot 5 with rate 1e39 breaks two rules and
    // expects the slot sentence, while slot 3 with the same rate expects the rate sentence; that
    // pair fixes the order of the two checks. Slot 255 still fits an unsigned byte, so it is
    // refused for its range and not by the decoder.
    struct Case {
        const char* command;
        const char* args;
        std::string error;
    } cases[] = {
        {"set_global_bpm", R"({"bpm":1e39})", "BPM must be a finite number."},
        {"set_global_bpm", R"({"bpm":-1e39})", "BPM must be a finite number."},
        {"set_layer_rate", R"({"slot":5,"rate":1e39})", "Layer slot must be in range 0..=3."},
        {"set_layer_rate", R"({"slot":4,"rate":1})", "Layer slot must be in range 0..=3."},
        {"set_layer_rate", R"({"slot":3,"rate":1e39})", "Layer rate must be finite."},
        {"set_stereo_width", R"({"width":-1e39})", "Stereo width must be finite."},
        {"set_oversampling_mode", R"({"mode":"AUTO"})", "Oversampling mode must be one of: 1x, 2x, auto."},
        {"set_oversampling_mode", R"({"mode":""})", "Oversampling mode must be one of: 1x, 2x, auto."},
        {"set_oversampling_mode", R"({"mode":"2X"})", "Oversampling mode must be one of: 1x, 2x, auto."},
        {"start_multi_source_loops", R"({"sources":[],"loopMode":"forward"})", "At least one source is required."},
        {"load_source_slot", R"({"slot":4,"path":"a","segments":[],"loopMode":"forward"})", slot},
        {"clear_source_slot", R"({"slot":255})", slot},
        {"play_segment_once", R"({"slot":4,"path":"a","segment":[0,1]})", slot},
        {"activate_source_slot", R"({"slot":4,"fadeMs":10})", slot},
        {"set_source_slot_points", R"({"slot":4,"points":[]})", slot},
    };
    for (const auto& c : cases) {
        lib::CommandReply reply;
        auto got = send(c.command, c.args, reply);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
        EXPECT_EQ(reply.body, c.error) << c.command << " " << c.args;
        // An empty take shows that the check came before the send. A handler that sent first and
        // then reported the error would fail here.
        EXPECT_TRUE(got.empty()) << c.command << " " << c.args;
    }
}

TEST_F(AudioCommands, UnreadableArgumentsFailInTheDispatcherBeforeAnySend) {
    // These calls fail while the JSON is turned into typed arguments, a stage before the range
    // checks: slot 300 does not fit a u8 and gets the decoder's message, where slot 4 gets the
    // handler's sentence. A source may be an object or an array of six elements, so the string "a"
    // has the wrong type, while an array of three has the wrong length.
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"start_multi_source_loops", R"({"sources":[{"segments":[]}],"loopMode":"x"})",
         "invalid args `sources` for command `start_multi_source_loops`: missing field `path`"},
        {"start_multi_source_loops", R"({"sources":["a"],"loopMode":"x"})",
         "invalid args `sources` for command `start_multi_source_loops`: invalid type: string \"a\", expected "
         "struct MultiSourceSlot"},
        {"start_multi_source_loops", R"({"sources":[[null,"a",[]]],"loopMode":"x"})",
         "invalid args `sources` for command `start_multi_source_loops`: invalid length 3, expected struct "
         "MultiSourceSlot with 6 elements"},
        {"set_layer_rate", R"({"slot":300,"rate":1})",
         "invalid args `slot` for command `set_layer_rate`: invalid value: integer `300`, expected u8"},
    };
    for (const auto& c : cases) {
        lib::CommandReply reply;
        auto got = send(c.command, c.args, reply);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.body, c.error);
        EXPECT_TRUE(got.empty());
    }
}

// Each case: the command, its arguments and a check of the one command sent.
struct Conversion {
    const char* command;
    const char* args;
    // Holds the expectation as a function, since each variant has its own type and fields and one
    // plain expected value could not cover them.
    std::function<void(const core::AudioCommand&)> check;
};

// T is named by the caller and F is deduced from the lambda passed in. The result keeps its own
// copy of f, because it is stored in a table and run after this function has returned.
template <class T, class F>
std::function<void(const core::AudioCommand&)> expect(F f) {
    return [f](const core::AudioCommand& c) {
        auto* v = c.get_if<T>();
        // ASSERT leaves only this lambda, not the test, and does so before f could read through
        // the null pointer that stands for another variant.
        ASSERT_NE(v, nullptr) << c.name();
        f(*v);
    };
}

TEST_F(AudioCommands, ValuesAreConvertedAndClampedAsSent) {
    // The helpers from here on build a check from one expected value and capture it by value, as
    // the parameter is gone when the check runs. The comparison is exact, so a clamp has to give
    // the limit itself, for instance 0.01f for a rate of 0.
    auto fade = [](uint32_t ms) {
        return expect<cmd::ActivateSourceSlot>([ms](auto& v) { EXPECT_EQ(v.fade_ms, ms); });
    };
    auto bpm = [](float b) { return expect<cmd::SetGlobalBpm>([b](auto& v) { EXPECT_EQ(v.bpm, b); }); };
    auto rate = [](float r) { return expect<cmd::SetLayerRate>([r](auto& v) { EXPECT_EQ(v.rate, r); }); };
    auto width = [](float w) { return expect<cmd::SetStereoWidth>([w](auto& v) { EXPECT_EQ(v.width, w); }); };
    auto gain = [](float g) { return expect<cmd::PlaySegmentOnce>([g](auto& v) { EXPECT_EQ(v.gain, g); }); };
    auto mode = [](uint8_t m) { return expect<cmd::SetOversamplingMode>([m](auto& v) { EXPECT_EQ(v.mode, m); }); };
    auto loop = [](bool p) { return expect<cmd::SetLoopMode>([p](auto& v) { EXPECT_EQ(v.pingpong, p); }); };
    // The rows reach past the limits: a fade of 0 becomes 1 and 1000 becomes 400, a bpm of 1000
    // becomes 480, a width of -1 becomes 0 and a gain of 3 becomes 1. A left-out fade and a null
    // one both give 40, and a left-out gain gives 1. Clamping is for finite numbers, since a bpm
    // of 1e39 is an error and does not become 480. Loop modes match by exact text: three spellings
    // mean ping-pong, and other case or a leading space gives false.
    const Conversion cases[] = {
        {"activate_source_slot", R"({"slot":0,"fadeMs":0})", fade(1)},
        {"activate_source_slot", R"({"slot":0,"fadeMs":1000})", fade(400)},
        {"activate_source_slot", R"({"slot":0,"fadeMs":400})", fade(400)},
        {"activate_source_slot", R"({"slot":0})", fade(40)},
        {"activate_source_slot", R"({"slot":0,"fadeMs":null})", fade(40)},
        {"set_global_bpm", R"({"bpm":0})", bpm(1.0f)},
        {"set_global_bpm", R"({"bpm":1000})", bpm(480.0f)},
        {"set_global_bpm", R"({"bpm":97.5})", bpm(97.5f)},
        {"set_layer_rate", R"({"slot":3,"rate":0})", rate(0.01f)},
        {"set_layer_rate", R"({"slot":3,"rate":9})", rate(4.0f)},
        {"set_layer_rate", R"({"slot":3,"rate":0.5})", rate(0.5f)},
        {"set_stereo_width", R"({"width":-1})", width(0.0f)},
        {"set_stereo_width", R"({"width":3})", width(2.0f)},
        {"play_segment_once", R"({"slot":0,"path":"a","segment":[0,1]})", gain(1.0f)},
        {"play_segment_once", R"({"slot":0,"path":"a","segment":[0,1],"gain":3})", gain(1.0f)},
        {"play_segment_once", R"({"slot":0,"path":"a","segment":[0,1],"gain":-1})", gain(0.0f)},
        {"play_segment_once", R"({"slot":0,"path":"a","segment":[0,1],"gain":0.25})", gain(0.25f)},
        {"set_oversampling_mode", R"({"mode":"1x"})", mode(0)},
        {"set_oversampling_mode", R"({"mode":"2x"})", mode(1)},
        {"set_oversampling_mode", R"({"mode":"auto"})", mode(2)},
        {"set_loop_mode", R"({"loopMode":"ping-pong"})", loop(true)},
        {"set_loop_mode", R"({"loopMode":"ping_pong"})", loop(true)},
        {"set_loop_mode", R"({"loopMode":"pingpong"})", loop(true)},
        {"set_loop_mode", R"({"loopMode":"Ping-Pong"})", loop(false)},
        {"set_loop_mode", R"({"loopMode":"forward"})", loop(false)},
        {"set_loop_mode", R"({"loopMode":" pingpong"})", loop(false)},
        {"start_loops", R"({"path":"a","segments":[],"loopMode":"ping_pong"})",
         expect<cmd::StartLoops>([](auto& v) { EXPECT_TRUE(v.pingpong); })},
        {"load_source_slot", R"({"slot":0,"path":"a","segments":[],"loopMode":"PINGPONG"})",
         expect<cmd::LoadSourceSlot>([](auto& v) {
             // Upper case is not one of the accepted spellings, yet the call is not refused; the
             // mode just counts as not ping-pong.
             EXPECT_FALSE(v.pingpong);
             // The activate key is missing from the arguments, and absence counts as false.
             EXPECT_FALSE(v.activate);
         })},
        {"start_multi_source_loops", R"({"sources":[{"path":"a","segments":[]}],"loopMode":"ping-pong"})",
         expect<cmd::StartMulti>([](auto& v) { EXPECT_TRUE(v.pingpong); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        lib::CommandReply reply;
        auto got = send(c.command, c.args, reply);
        ASSERT_TRUE(reply.ok) << reply.body;
        ASSERT_EQ(got.size(), 1u);
        c.check(got[0]);
    }
}

TEST_F(AudioCommands, PayloadsArriveAsGiven) {
    lib::CommandReply reply;
    auto got = send("load_source_slot",
                    R"({"slot":2,"path":"dir/A b.wav","segments":[[0,4],{"start":4,"end":9}],"rms":[0.5,0.25],)"
                    R"("pans":[-1,1],"points":[[0.1,0.2],[-0.3,0.4]],"loopMode":"forward","activate":true})",
                    reply);
    ASSERT_TRUE(reply.ok) << reply.body;
    ASSERT_EQ(got.size(), 1u);
    // The pointer leads into got, so its checks come before got is assigned the next result.
    auto* load = got[0].get_if<cmd::LoadSourceSlot>();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->slot, 2);
    EXPECT_EQ(load->path, "dir/A b.wav");
    // The two segments are written in different forms, a pair and an object with start and end,
    // and decode to the same type. The extra parentheses keep the macro from splitting its
    // argument at the commas inside the braces.
    EXPECT_EQ(load->segments, (std::vector<cmd::Segment>{{0, 4}, {4, 9}}));
    EXPECT_EQ(load->rms, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(load->pans, (std::vector<float>{-1.0f, 1.0f}));
    EXPECT_EQ(load->points, (std::vector<cmd::Point>{{0.1f, 0.2f}, {-0.3f, 0.4f}}));
    EXPECT_TRUE(load->activate);

    // Left-out lists stay absent; out-of-range values pass unchecked.
    got = send("start_loops", R"({"path":"a","segments":[[5,1]],"loopMode":"forward"})", reply);
    ASSERT_EQ(got.size(), 1u);
    auto* start = got[0].get_if<cmd::StartLoops>();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->segments, (std::vector<cmd::Segment>{{5, 1}}));
    // These fields can be tested for presence, so a list that was left out is told apart from one
    // that was given.
    EXPECT_FALSE(start->rms);
    EXPECT_FALSE(start->pans);
    EXPECT_FALSE(start->points);

    // Levels of -2 and 7.5 stay as they are, unlike the gain of play_segment_once, which is
    // clamped to the range 0 to 1 before it is sent.
    got = send("set_loop_levels", R"({"levels":[-2,0,7.5]})", reply);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get_if<cmd::SetLoopLevels>()->levels, (std::vector<float>{-2.0f, 0.0f, 7.5f}));

    got = send("play_preview_at", R"({"path":"p.wav","position":1.5,"durationMs":0})", reply);
    ASSERT_EQ(got.size(), 1u);
    auto* preview = got[0].get_if<cmd::PlayPreviewAt>();
    EXPECT_EQ(preview->path, "p.wav");
    EXPECT_EQ(preview->position, 1.5f);
    EXPECT_EQ(preview->duration_ms, 0u);

    // One list may mix both forms of a source. In the array form the position decides the field:
    // the fourth element becomes rms, the sixth becomes pans, and null stands for a left-out
    // value.
    got = send("start_multi_source_loops",
               R"({"sources":[{"slot":3,"path":"a","segments":[[0,1]]},{"path":"b","segments":[]},)"
               R"([null,"c",[],[1],null,[0.5]]],"loopMode":"forward"})",
               reply);
    ASSERT_TRUE(reply.ok) << reply.body;
    ASSERT_EQ(got.size(), 1u);
    auto* multi = got[0].get_if<cmd::StartMulti>();
    ASSERT_EQ(multi->sources.size(), 3u);
    // The argument of slot_at is a fallback, here the index in the list. The first source names
    // slot 3 and keeps it; the second has no slot and the third has null, so they get 1 and 2.
    EXPECT_EQ(multi->sources[0].slot_at(0), 3u);
    EXPECT_EQ(multi->sources[1].slot_at(1), 1u);
    EXPECT_EQ(multi->sources[2].slot_at(2), 2u);
    EXPECT_EQ(multi->sources[2].path, "c");
    EXPECT_EQ(multi->sources[2].rms, (std::vector<float>{1.0f}));
    EXPECT_EQ(multi->sources[2].pans, (std::vector<float>{0.5f}));
}

TEST_F(AudioCommands, LoopStartsAndOneShotsCarryTheCurrentWindowTable) {
    // The lambda returns a copy, so the table is compared after the access to the shared state has
    // ended. The arguments below carry no table, so both commands must pick it up from the state.
    auto table = globals::statics::with_state([](const globals::VqmAppState& s) { return s.window_table; });
    ASSERT_TRUE(table);
    lib::CommandReply reply;
    auto got = send("start_loops", R"({"path":"a","segments":[],"loopMode":"forward"})", reply);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get_if<cmd::StartLoops>()->window_table, table);
    got = send("play_segment_once", R"({"slot":1,"path":"a","segment":[3,8]})", reply);
    ASSERT_EQ(got.size(), 1u);
    auto* once = got[0].get_if<cmd::PlaySegmentOnce>();
    EXPECT_EQ(once->window_table, table);
    EXPECT_EQ(once->segment, (cmd::Segment{3, 8}));
    EXPECT_EQ(once->slot, 1);
}

TEST_F(AudioCommands, BackToBackBpmLeavesTheSecondValueLast) {
    ASSERT_TRUE(call(*dispatcher, "set_global_bpm", R"({"bpm":90})").ok);
    ASSERT_TRUE(call(*dispatcher, "set_global_bpm", R"({"bpm":140})").ok);
    // Nothing is taken between the two calls, so both commands wait in the channel together. Two
    // entries in the order 90, 140 show that a later tempo neither replaces nor overtakes an
    // earlier one.
    auto got = probe.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get_if<cmd::SetGlobalBpm>()->bpm, 90.0f);
    EXPECT_EQ(got[1].get_if<cmd::SetGlobalBpm>()->bpm, 140.0f);
}

} // namespace
