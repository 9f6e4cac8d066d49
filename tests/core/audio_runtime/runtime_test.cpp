// Command sequences through the runtime on the fake device layer: what each
// command does to the slots, the engine, the settings and the lines written.
#include "runtime_fixture.hpp"
#include "tests/support/audio_fixtures.hpp"

#include "core/audio_runtime/reinit.hpp"
#include "core/audio_runtime/slot_engines.hpp"
#include "core/audio_runtime/watcher.hpp"
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"
#include "dsp/window/window_table.hpp"
#include "lib/support/folder_leases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <future>
#include <limits>
#include <stdexcept>

namespace core::audio_runtime::testing {
namespace {

namespace ac = core::audio_command;
using platform::audio::FakeStream;

class Runtime : public ::testing::Test {
protected:
    // The decoder looks a path up when it is called, so files may be added after the runtime
    // exists. a.wav lasts one second and b.wav half a second at 44100 Hz; c48.wav is one second at
    // 48000 Hz, for the case where source rates differ.
    Runtime() {
        f.files["a.wav"] = sine_audio(44100, 44100);
        f.files["b.wav"] = sine_audio(22050, 44100);
        f.files["c48.wav"] = sine_audio(48000, 48000);
    }
    // Follows the pointer on each call, so a test sees the state as the last send left it: send
    // runs the command on the calling thread before it returns.
    RuntimeState& s() { return *f.state; }
    FakeStream* stream() { return f.host->last_stream(); }

    RuntimeFixture f;
};

// ---------------------------------------------------------------- multi-source

TEST_F(Runtime, StartMultiOverTwoLoadedSlots) {
    // Loading alone must neither start an engine nor write a line: the comparison below takes the
    // whole error output, and its first line belongs to the start.
    f.send(f.load(0, "a.wav", 1));
    f.send(f.load(1, "b.wav", 1));
    EXPECT_FALSE(s().engine);
    f.send(
        ac::StartMulti{{MultiSourceSlot{0, "a.wav", {{0, 44100}}}, MultiSourceSlot{1, "b.wav", {{0, 22050}}}}, true});
    // ASSERT and not EXPECT, because the lines below go through the engine and must not run
    // without one.
    ASSERT_TRUE(s().engine);
    EXPECT_EQ(f.err_lines(), (std::vector<std::string>{
                                 "[start_multi] incoming_slots=[0, 1] merged_slots=[0, 1] active_slot=None",
                                 "[start_multi/ok] sample_rate=44100 merged_segments=2 slot_counts=[1, 1, 0, 0]"}));
    EXPECT_TRUE(s().settings.pingpong);
    EXPECT_FALSE(s().active_slot);
    EXPECT_EQ(s().engine->segments().ranges.size(), 2u);
    // The second source's ranges move behind the first source's audio: b.wav's 0 to 22050 becomes
    // 44100 to 66150, since a.wav fills 44100 samples before it.
    EXPECT_EQ(s().engine->segments().ranges[1], (std::pair<std::uint64_t, std::uint64_t>{44100, 66150}));
    EXPECT_EQ(s().engine->sample_rate(), 48000u); // the device's rate, not the sources'
    // Levels reach the engine's bytes.
    f.send(ac::SetLoopLevels{{1.0f, 0.5f}});
    // With levels 1.0 and 0.5 the focus must be on the first segment.
    EXPECT_EQ(s().engine->cells().focus_index.load(), 0u);
}

TEST_F(Runtime, StartMultiMergesInLoadedSlotsNotInTheList) {
    // Slot 0 brings two segments and is not in the command's list; slot 2 is loaded whole but
    // named in the command with the range 0 to 100. The listed source comes first and takes the
    // place of the loaded slot 2 in the merge, the unlisted slot 0 follows, so the order is 2, 0
    // and the count 1 + 2 = 3.
    f.send(f.load(0, "a.wav", 2));
    f.send(f.load(2, "b.wav", 1));
    f.send(ac::StartMulti{{MultiSourceSlot{2, "b.wav", {{0, 100}}}}, false});
    EXPECT_EQ(f.err_lines(), (std::vector<std::string>{
                                 "[start_multi] incoming_slots=[2] merged_slots=[2, 0] active_slot=None",
                                 "[start_multi/ok] sample_rate=44100 merged_segments=3 slot_counts=[2, 0, 1, 0]"}));
    // The incoming source is not stored in its slot.
    EXPECT_EQ(s().slots[2]->segments.size(), 1u);
    // 22050 is the end from the load; the command's 100 would show here if the start had written
    // to the slot.
    EXPECT_EQ(s().slots[2]->segments[0].end, 22050u);
}

TEST_F(Runtime, StartMultiLines) {
    // Each case compares the complete error output of one start and whether an engine is left. The
    // lines keep three things apart: the slots asked for, the slots after merging, and the
    // segments that made it into the engine.
    struct Case {
        const char* name;
        std::vector<MultiSourceSlot> sources;
        bool activate_first; // a slot engine over slot 1 first
        std::vector<std::string> lines;
        bool engine_after;
    };
    // Without a slot number a source takes its position in the list, so six sources are slots 0 to
    // 5; the counts have four places, and 3, 4 and 5 share the last: [1, 1, 1, 3]. A listed slot
    // hides the loaded one even when its own file fails, so a missing source at slot 1 aborts
    // while one at slot 0 still finds slot 1 to merge. Samples and segments are counted apart: a
    // source with no ranges aborts with 44100 samples and 0 segments.
    const std::vector<Case> cases = {
        {"position is the slot; above 3 counts as 3 in the counts",
         {MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}}, MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}},
          MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}}, MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}},
          MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}}, MultiSourceSlot{std::nullopt, "a.wav", {{0, 10}}}},
         false,
         {"[start_multi] incoming_slots=[0, 1, 2, 3, 4, 5] merged_slots=[0, 1, 2, 3, 4, 5] active_slot=None",
          "[start_multi/ok] sample_rate=44100 merged_segments=6 slot_counts=[1, 1, 1, 3]"},
         true},
        {"an undecodable source is left out; the loaded slot 1 still merges",
         {MultiSourceSlot{0, "missing.wav", {{0, 10}}}},
         true,
         {"[start_multi] incoming_slots=[0] merged_slots=[0, 1] active_slot=Some(1)",
          "[start_multi/ok] sample_rate=44100 merged_segments=1 slot_counts=[0, 1, 0, 0]"},
         true},
        {"nothing decodes: abort, and the running engine stops",
         {MultiSourceSlot{1, "missing.wav", {{0, 10}}}},
         true,
         {"[start_multi] incoming_slots=[1] merged_slots=[1] active_slot=Some(1)",
          "[start_multi/abort] merged_segments=0 merged_samples=0"},
         false},
        {"a source without segments merges nothing",
         {MultiSourceSlot{0, "a.wav", {}}},
         false,
         {"[start_multi] incoming_slots=[0] merged_slots=[0] active_slot=None",
          "[start_multi/abort] merged_segments=0 merged_samples=44100"},
         false},
        {"undecodable only",
         {MultiSourceSlot{3, "missing.wav", {{0, 10}}}},
         false,
         {"[start_multi] incoming_slots=[3] merged_slots=[3] active_slot=None",
          "[start_multi/abort] merged_segments=0 merged_samples=0"},
         false},
        {"rates differ: the first decoded source's rate wins",
         {MultiSourceSlot{0, "missing.wav", {{0, 10}}}, MultiSourceSlot{1, "c48.wav", {{0, 480}}},
          MultiSourceSlot{2, "a.wav", {{0, 10}}}},
         false,
         {"[start_multi] incoming_slots=[0, 1, 2] merged_slots=[0, 1, 2] active_slot=None",
          "[start_multi/ok] sample_rate=48000 merged_segments=2 slot_counts=[0, 1, 1, 0]"},
         true},
    };
    for (const auto& c : cases) {
        // A fresh runtime per case, because slots, the engine and the error text carry over
        // between commands. Copying the map copies pointers, so the cases share the audio records.
        RuntimeFixture g;
        g.files = f.files;
        if (c.activate_first) {
            // The slot start writes nothing on success; otherwise its line would come first in the
            // comparison below.
            g.send(g.load(1, "b.wav", 1, true));
            ASSERT_TRUE(g.state->engine) << c.name;
        }
        g.send(ac::StartMulti{c.sources, false});
        EXPECT_EQ(g.err_lines(), c.lines) << c.name;
        EXPECT_EQ(g.state->engine.has_value(), c.engine_after) << c.name;
    }
}

TEST_F(Runtime, StartMultiWithNothingAnywhereKeepsTheEngine) {
    // A preview makes an engine without filling a slot, so the empty start that follows finds
    // neither listed nor loaded sources. It returns before the running engine is touched, unlike a
    // start whose sources exist but yield no segments, which stops it.
    f.send(ac::PlayPreviewAt{"a.wav", 0.0f, 100});
    ASSERT_TRUE(s().engine);
    f.send(ac::StartMulti{{}, false});
    EXPECT_EQ(
        f.err_lines(),
        (std::vector<std::string>{"[start_multi] no sources available; ignoring StartMulti (incoming_slots=[])"}));
    EXPECT_TRUE(s().engine);
    EXPECT_EQ(s().engine_source_path, "a.wav");
}

// ---------------------------------------------------------------- failed starts

// Every kind of engine start that fails writes its line, leaves no engine
// and tells the interface the failure's text with the kind of start.
TEST_F(Runtime, AFailedStartIsWrittenAndToldToTheInterface) {
    // The device works while `before` runs and breaks only afterwards, so the command under test
    // is the first start to fail. `lines` holds just what that command wrote, and `event` pairs
    // the failure's text with the kind of start the interface is told.
    struct Case {
        const char* name;
        std::function<void(RuntimeFixture&)> before; // loads; the device still works
        std::function<void(platform::audio::FakeDeviceScript&)> fault;
        AudioCommand command;
        std::vector<std::string> lines; // after those of `before`
        AudioStartFailedEvent event;
    };
    const auto none = [](RuntimeFixture&) {};
    // Each fault stops the start at another stage of the fake device: no device at all, a stream
    // that cannot be built, one that is built but cannot play, or a configuration that cannot be
    // read.
    const auto no_device = [](platform::audio::FakeDeviceScript& d) { d.has_device = false; };
    const auto busy = [](platform::audio::FakeDeviceScript& d) { d.build_error = "device busy"; };
    const auto unplayable = [](platform::audio::FakeDeviceScript& d) { d.play_error = "cannot play"; };
    const auto unreadable = [](platform::audio::FakeDeviceScript& d) { d.config_error = "no configuration"; };
    // A loop start over slot 0 reports the kind "loops" although it writes the same slot line as a
    // load or an activation, which report "slot". A rebuild takes its kind from how many slots are
    // loaded: one goes through the slot start, two through the merged start. The rebuild of two
    // writes the fail lines without the incoming_slots line that a StartMulti command writes
    // first.
    const std::vector<Case> cases = {
        {"start_loops",
         none,
         no_device,
         ac::StartLoops{"a.wav", {{0, 100}}, std::nullopt, std::nullopt, std::nullopt, nullptr, false},
         {"[audio/start_engine_for_slot/fail] slot=0 error=No default output device"},
         {"No default output device", "loops"}},
        {"load_source_slot with activation",
         none,
         busy,
         f.load(2, "a.wav", 2, true),
         {"[audio/start_engine_for_slot/fail] slot=2 error=device busy"},
         {"device busy", "slot"}},
        {"activate_source_slot",
         [](RuntimeFixture& g) { g.send(g.load(1, "a.wav", 2)); },
         unplayable,
         ac::ActivateSourceSlot{1, 40},
         {"[audio/start_engine_for_slot/fail] slot=1 error=cannot play"},
         {"cannot play", "slot"}},
        {"start_multi_source_loops",
         none,
         unreadable,
         ac::StartMulti{{MultiSourceSlot{0, "a.wav", {{0, 100}}, std::nullopt, std::nullopt, std::nullopt}}, false},
         {"[start_multi] incoming_slots=[0] merged_slots=[0] active_slot=None",
          "[start_multi/fail] SegmentEngine::start failed error=no configuration",
          "[start_multi/fail] SegmentEngine::start returned None"},
         {"no configuration", "loops"}},
        {"play_preview_at",
         none,
         no_device,
         ac::PlayPreviewAt{"a.wav", 0.5f, 100},
         {"[audio/preview/start_fail] path=a.wav error=No default output device"},
         {"No default output device", "preview"}},
        {"play_segment_once",
         none,
         busy,
         ac::PlaySegmentOnce{"b.wav", {0, 100}, nullptr, 1.0f, 0},
         {"[audio/play_segment/start_fail] path=b.wav error=device busy"},
         {"device busy", "play_segment"}},
        {"a rebuild over one slot",
         [](RuntimeFixture& g) { g.send(g.load(3, "a.wav", 2, true)); },
         busy,
         ac::DeviceSampleRateChanged{48000, 44100},
         {"[audio/start_engine_for_slot/fail] slot=3 error=device busy"},
         {"device busy", "slot"}},
        {"a rebuild over two slots",
         [](RuntimeFixture& g) {
             // Two loaded slots and no engine: a rebuild needs only loaded slots, and here it is
             // the first start the runtime tries.
             g.send(g.load(0, "a.wav", 2));
             g.send(g.load(1, "b.wav", 1));
         },
         unplayable,
         ac::DeviceSampleRateChanged{48000, 44100},
         {"[start_multi/fail] SegmentEngine::start failed error=cannot play",
          "[start_multi/fail] SegmentEngine::start returned None"},
         {"cannot play", "loops"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture g;
        g.files = f.files;
        c.before(g);
        // Counted after the loads, so that lines they wrote are cut from the comparison.
        const std::size_t before = g.err_lines().size();
        c.fault(g.host->script());
        g.send(c.command);
        const auto all = g.err_lines();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines);
        EXPECT_FALSE(g.state->engine);
        // Exactly one event per failed command, also where several lines are written for it.
        EXPECT_EQ(g.start_failures, std::vector<AudioStartFailedEvent>{c.event});
        // Record then refuses: there is no engine.
        g.send(ac::StartRecording{"/tmp/never.wav"});
        // The refusal comes as a stopped event that names the path, read from the receiving end of
        // the recording channel.
        EXPECT_EQ(g.recording.second.try_recv(), RecordingEvent::stopped("no_engine", "/tmp/never.wav"));
    }
}

TEST_F(Runtime, StartsThatSucceedOrStartNothingTellNothing) {
    // Five commands that end without a failed start: a slot with nothing in it, a slot start, a
    // preview, a merge that loses its listed source but finds the loaded slot 0, and a rebuild. A
    // source that does not decode counts as left out, not as a failed start.
    f.send(ac::ActivateSourceSlot{0, 40}); // an empty slot
    f.send(f.load(0, "a.wav", 2, true));
    f.send(ac::PlayPreviewAt{"a.wav", 0.5f, 100});
    f.send(ac::StartMulti{{MultiSourceSlot{1, "missing.wav", {{0, 10}}, std::nullopt, std::nullopt, std::nullopt}},
                          false}); // merges slot 0
    f.send(ac::DeviceSampleRateChanged{48000, 44100});
    EXPECT_TRUE(s().engine);
    EXPECT_TRUE(f.start_failures.empty());
}

// ---------------------------------------------------------------- slots

// The running flag of the current engine; a copy shares the cell, so it
// reads false once that engine has been stopped.
dsp::mixer::FlagCell running_of(const RuntimeState& s) { return s.engine->cells().running; }

TEST_F(Runtime, ActivatingAnEmptySlotKeepsTheEngineButForgetsItsFile) {
    // The engine plays on while the runtime drops the path it was made for. The next preview
    // compares its path with the remembered one, finds none, and starts a new engine even though
    // the file is the same; the first engine's flag then reads false.
    f.send(ac::PlayPreviewAt{"a.wav", 0.5f, 100});
    ASSERT_TRUE(s().engine);
    const auto first = running_of(s());
    f.send(ac::ActivateSourceSlot{2, 40});
    EXPECT_TRUE(s().engine);
    EXPECT_TRUE(first.load());
    EXPECT_FALSE(s().engine_source_path);
    f.send(ac::PlayPreviewAt{"a.wav", 0.5f, 100});
    EXPECT_FALSE(first.load()); // a new engine for the same file
    EXPECT_TRUE(running_of(s()).load());
}

TEST_F(Runtime, PreviewsReuseTheEngineOfTheSameFile) {
    f.send(ac::PlayPreviewAt{"a.wav", 0.1f, 50});
    const auto first = running_of(s());
    f.send(ac::PlayPreviewAt{"a.wav", 0.2f, 50});
    EXPECT_TRUE(first.load());
    // Compared by identity: a new engine would have a running flag of its own, which would also
    // read true, so the value alone would not show the reuse.
    EXPECT_TRUE(running_of(s()).same_cell(first));
    EXPECT_EQ(f.host->streams().size(), 1u);
    f.send(ac::PlayPreviewAt{"b.wav", 0.2f, 50});
    EXPECT_FALSE(first.load());
    EXPECT_EQ(f.host->streams().size(), 1u); // the old engine was dropped
    EXPECT_EQ(s().engine_source_path, "b.wav");
    EXPECT_EQ(f.decodes["a.wav"], 1); // the cache served the second preview
}

TEST_F(Runtime, LoadWithoutActivateLeavesThePlayingEngineAlone) {
    f.send(f.load(1, "a.wav", 2, true));
    ASSERT_TRUE(s().engine);
    EXPECT_EQ(s().active_slot, 1);
    // Holding the pointer keeps that record alive, so an equal address later on can only mean the
    // same record.
    const auto playing = s().engine->segments().audio;
    EXPECT_EQ(playing->mid.size(), s().slots[1]->audio->mid.size()); // slot 1's file, faded
    f.send(f.load(1, "b.wav", 3));
    EXPECT_EQ(s().slots[1]->path, "b.wav");
    EXPECT_EQ(s().engine->segments().audio, playing);
    // Two ranges are those of the first load; the slot already holds three.
    EXPECT_EQ(s().engine->segments().ranges.size(), 2u);
}

TEST_F(Runtime, ClearingTheActiveSlotStopsPlaybackOthersDoNot) {
    // Slot 1 is active and slot 0 only loaded. Clearing slot 0 empties it without touching
    // playback; clearing slot 1 also stops the engine and leaves no active slot.
    f.send(f.load(0, "b.wav", 1));
    f.send(f.load(1, "a.wav", 1, true));
    f.send(ac::ClearSourceSlot{0});
    EXPECT_TRUE(s().engine);
    EXPECT_FALSE(s().slots[0]);
    f.send(ac::ClearSourceSlot{1});
    EXPECT_FALSE(s().engine);
    EXPECT_FALSE(s().active_slot);
    // Slots above 3 are ignored.
    f.send(ac::ClearSourceSlot{9});
    // Slot 9 is dropped and not moved to slot 3, as the loop below shows: a clamped load would
    // leave slot 3 filled. SetLayerRate treats the number otherwise and applies a 9 to slot 3.
    f.send(ac::LoadSourceSlot{9, "a.wav", {{0, 1}}});
    for (const auto& slot : s().slots) EXPECT_FALSE(slot);
}

// A slot holds the decoded record itself (the one the caches share); an
// engine over it alone plays a copy with the fades of the setting the slot
// was loaded with, or the record itself when that setting was off.
TEST_F(Runtime, SlotsShareTheDecodedRecordAndTheirEnginePlaysItFaded) {
    f.send(f.load(0, "a.wav", 4));
    ASSERT_TRUE(s().slots[0]);
    EXPECT_EQ(s().slots[0]->audio, f.files["a.wav"]);
    f.send(ac::SetSegmentBurnFades{false}); // after the load: slot 0 keeps its fades
    f.send(ac::ActivateSourceSlot{0, 40});
    ASSERT_TRUE(s().engine);
    const auto faded = s().engine->segments().audio;
    EXPECT_NE(faded, f.files["a.wav"]);
    // The sine is 0 at its first sample with or without a fade. The telling check is the next one:
    // four segments of 44100 samples are 11025 long, and the first one's last sample, about -0.016
    // in the file, must be 0 in the copy.
    EXPECT_EQ(faded->mid[0], 0.0f);
    EXPECT_EQ(faded->mid[11024], 0.0f); // the first segment's last sample
    // The shared record itself must stay unfaded, since previews and other slots play it too; a
    // freshly made sine gives the value to compare with.
    EXPECT_EQ(f.files["a.wav"]->mid[11024], sine_audio(44100, 44100)->mid[11024]);
    // Slot 1 is loaded after the fades were switched off, so with the same file and the same cuts
    // its engine gets the bare record.
    f.send(f.load(1, "a.wav", 4, true));
    EXPECT_EQ(s().slots[1]->audio, f.files["a.wav"]);
    EXPECT_EQ(s().engine->segments().audio, f.files["a.wav"]); // no copy without fades
    f.send(ac::SetSegmentBurnFades{true});
    f.send(ac::ActivateSourceSlot{0, 40});
    // Compared by samples and not by pointer, because a slot start may make a new faded copy.
    // Switching the fades on again changes nothing for slot 0, which was loaded with them.
    EXPECT_EQ(s().engine->segments().audio->mid, faded->mid);
    // A load that does not decode changes nothing.
    f.send(ac::StopLoops{});
    // With the engine stopped first, an engine afterwards could only come from this load, which
    // asks for activation.
    f.send(ac::LoadSourceSlot{2, "missing.wav", {{0, 1}}, {}, {}, {}, false, true});
    EXPECT_FALSE(s().slots[2]);
    EXPECT_FALSE(s().engine);
}

// A loaded layer plays the audio it was cut from, whatever became of its
// file since (written again under its name with another rate and other
// samples, deleted, moved away): every start over its slot (alone, listed
// with another layer, merged in by another layer's start, restarted after
// the device was lost), its one-shots and a preview play the record the
// slot holds, and none decodes the path again. The next load of the path
// answers as for any file: its new audio, or nothing loaded.
TEST(RuntimeFiles, ALayerPlaysTheAudioItWasCutFromWhateverBecameOfItsFile) {
    namespace ts = tests::support;
    // The layer is cut into two pieces and the other source into one, and the files have 4000 and
    // 3000 frames. The total length of what plays then tells a single source from a merge (4000 or
    // 7000), and the count of slot 2's segments tells whether the layer's cuts are in it.
    const std::vector<analysis_types::Segment> cut_p{{0, 500}, {500, 1000}};
    const std::vector<analysis_types::Segment> cut_q{{0, 1500}};
    constexpr std::size_t kFramesP = 4000, kFramesQ = 3000;
    struct Fate {
        const char* name;
        std::function<void(const std::string&)> apply;
        bool loads_again; // whether a load of the path decodes (new audio)
    };
    // The rewritten file differs in rate, channels, bit depth and length, so audio taken from the
    // new bytes would show in the checks on 44100 Hz and on the frame count. The other two fates
    // leave nothing at the path, and a decode of it would fail.
    const Fate fates[] = {
        {"written again",
         [](const std::string& p) {
             ts::write_file(p, ts::make_wav({22050, 2, 24}, ts::sine(3000, 2, 220, 22050)));
         },
         true},
        {"deleted", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }, false},
        {"moved away", [](const std::string& p) { ASSERT_EQ(std::rename(p.c_str(), (p + ".moved").c_str()), 0); },
         false},
    };
    // `slot2_segments` is 0 for a one-shot and a preview, because an engine over a whole file has
    // no segment list.
    struct Way {
        const char* name;
        std::function<void(RuntimeFixture&, const std::string& p, const std::string& q)> play;
        std::size_t frames;         // what the engine plays
        std::size_t slot2_segments; // of them, the layer's own
    };
    // The merges expect both files whole, 3000 + 4000 = 7000 frames, although the cuts cover only
    // 1500 and 1000 of them: a merge joins the sources' audio, not just their segments.
    const Way ways[] = {
        {"its slot activated",
         [](RuntimeFixture& f, const std::string&, const std::string&) {
             f.send(ac::ActivateSourceSlot{2, 40});
         },
         kFramesP, 2},
        {"listed with another layer",
         [&](RuntimeFixture& f, const std::string& p, const std::string& q) {
             f.send(ac::StartMulti{{MultiSourceSlot{0, q, cut_q}, MultiSourceSlot{2, p, cut_p}}, false});
         },
         kFramesQ + kFramesP, 2},
        {"merged in by another layer's start",
         [&](RuntimeFixture& f, const std::string&, const std::string& q) {
             f.send(ac::StartMulti{{MultiSourceSlot{0, q, cut_q}}, false});
         },
         kFramesQ + kFramesP, 2},
        {"restarted after the device was lost",
         [](RuntimeFixture& f, const std::string&, const std::string&) {
             // Marked as a disconnect, so the runtime restarts even though the device still reads
             // 48000 Hz, the rate the engine was started at; without that mark an unchanged rate
             // changes nothing.
             f.send(f.failure("device gone", 48000, true));
         },
         kFramesQ + kFramesP, 2},
        {"a one-shot of the layer",
         [](RuntimeFixture& f, const std::string& p, const std::string&) {
             f.send(ac::PlaySegmentOnce{p, {0, 500}, nullptr, 1.0f, 2});
         },
         kFramesP, 0},
        {"a preview",
         [](RuntimeFixture& f, const std::string& p, const std::string&) {
             f.send(ac::PlayPreviewAt{p, 0.0f, 100});
         },
         kFramesP, 0},
    };
    // Three fates by six ways make eighteen runs, each with its own folder and runtime, since a
    // fate takes the original file away and a way changes the engine.
    for (const auto& fate : fates)
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(fate.name) + ", " + way.name);
            ts::TempDir dir;
            const std::string p = dir.file("layer.wav");
            const std::string q = dir.file("other.wav");
            ts::write_file(p, ts::make_wav({44100, 1, 16}, ts::sine(kFramesP, 1, 440, 44100)));
            ts::write_file(q, ts::make_wav({44100, 1, 16}, ts::sine(kFramesQ, 1, 330, 44100)));
            // The real decoder replaces the fixture's map lookup, so the calls are counted here;
            // the fixture's own counter is no longer fed. The map is declared before the runtime
            // because the decoder keeps a reference to it.
            std::map<std::string, int> decodes;
            RuntimeFixture f([&](RuntimeEnv& env) {
                env.decode = [&decodes](const std::string& path) {
                    ++decodes[path];
                    return default_decoder()(path);
                };
            });
            f.send(ac::LoadSourceSlot{0, q, cut_q});
            f.send(ac::LoadSourceSlot{2, p, cut_p});
            // This start runs while the file is still intact. It gives the device-lost case
            // something to restart, and the count of 1 below shows that it used the record from
            // the load and did not decode again.
            f.send(ac::StartMulti{{MultiSourceSlot{0, q, cut_q}, MultiSourceSlot{2, p, cut_p}}, false});
            ASSERT_TRUE(f.state->engine);
            const auto record = f.state->slots[2]->audio;
            ASSERT_EQ(decodes[p], 1);

            fate.apply(p);
            way.play(f, p, q);
            ASSERT_TRUE(f.state->engine);
            const auto& playing = f.state->engine->segments();
            EXPECT_EQ(playing.audio->sample_rate, 44100u);
            EXPECT_EQ(playing.audio->mid.size(), way.frames);
            // The engine keeps a slot number for each segment; counting the 2s finds the layer's
            // cuts wherever the merge put them.
            EXPECT_EQ(static_cast<std::size_t>(std::count(playing.slots.begin(), playing.slots.end(), 2)),
                      way.slot2_segments);
            // The condition picks the one-shot and the preview. An activated slot has the same
            // 4000 frames but plays a faded copy, which is not the slot's record.
            if (way.frames == kFramesP && way.slot2_segments == 0) {
                EXPECT_EQ(playing.audio, record); // a file engine plays the record itself
            }
            EXPECT_EQ(decodes[p], 1);
            EXPECT_EQ(f.state->slots[2]->audio, record);

            // The reload asks for activation. Where the path has a new file, slot and engine move
            // to 22050 Hz. Where it has none, the decode is tried (the count rises to 2) and
            // fails, and both stay on audio at 44100 Hz.
            f.send(ac::LoadSourceSlot{2, p, cut_p, {}, {}, {}, false, true});
            EXPECT_EQ(decodes[p], 2);
            ASSERT_TRUE(f.state->slots[2]);
            EXPECT_EQ(f.state->slots[2]->audio->sample_rate, fate.loads_again ? 22050u : 44100u);
            ASSERT_TRUE(f.state->engine);
            EXPECT_EQ(f.state->engine->segments().audio->sample_rate, fate.loads_again ? 22050u : 44100u);
        }
}

// A slot loaded from a file of a held folder (an extracted session's) keeps
// the folder after its holder lets go, until no slot holds such a path.
TEST(RuntimeFiles, SlotsKeepTheHeldFolderOfTheirFile) {
    tests::support::TempDir dir;
    const std::string folder = dir.file("session-1");
    std::filesystem::create_directories(folder);
    const auto wav = tests::support::make_wav({44100, 1, 16}, tests::support::sine(4000, 1, 440, 44100));
    tests::support::write_file(folder + "/a.wav", wav);
    tests::support::write_file(dir.file("b.wav"), wav);
    // Counts the calls made when a held folder is given up, so the test sees the moment the last
    // hold ends.
    int removed = 0;
    auto holder = lib::leases::hold_folder(folder, [&removed](const std::string&) { ++removed; });
    const std::vector<analysis_types::Segment> segments{{0, 500}, {500, 1000}};
    RuntimeFixture f([](RuntimeEnv& env) { env.decode = default_decoder(); });
    f.send(ac::LoadSourceSlot{0, folder + "/a.wav", segments});
    f.send(ac::StartLoops{folder + "/a.wav", segments}); // slot 0 anew
    f.send(ac::LoadSourceSlot{1, folder + "/a.wav", segments});
    // From here the slots alone keep the folder: slot 0 through the loop start, slot 1 through its
    // load.
    holder.reset();
    EXPECT_EQ(removed, 0);
    f.send(ac::ClearSourceSlot{0});
    EXPECT_EQ(removed, 0); // slot 1 still holds it
    // Loading a file from outside the folder replaces slot 1's path and with it the last hold. The
    // count must be exactly 1, so the release happens once.
    f.send(ac::LoadSourceSlot{1, dir.file("b.wav"), segments});
    EXPECT_EQ(removed, 1);
}

TEST_F(Runtime, StartLoopsStoresSlotZeroAndItsWindowTable) {
    // The command's last two fields bring a window table and the pingpong mode. Both go to the
    // runtime and on to the engine, and the table must be the same shared object in both, not a
    // copy.
    auto table = dsp::window::build_default_window_table();
    f.send(ac::StartLoops{"a.wav", {{0, 100}, {100, 200}}, std::nullopt, std::nullopt, std::nullopt, table, true});
    ASSERT_TRUE(s().engine);
    EXPECT_EQ(s().active_slot, 0);
    EXPECT_TRUE(s().settings.pingpong);
    // The command gave neither pans nor rms: missing pans become an empty list, while a missing
    // rms stays absent.
    EXPECT_TRUE(s().slots[0]->pans.empty());
    EXPECT_FALSE(s().slots[0]->rms);
    EXPECT_EQ(s().window_table, table);
    EXPECT_EQ(s().engine->window_table(), table);
    EXPECT_TRUE(s().engine->cells().pingpong.load());
}

TEST_F(Runtime, WindowTableReachesTheNextEngine) {
    f.send(f.load(0, "a.wav", 1, true));
    EXPECT_EQ(s().engine->window_table(), nullptr); // none before the first table
    auto table = dsp::window::build_default_window_table();
    // Stopped before the table is set, so no running engine can take it and the next start has to
    // hand it over.
    f.send(ac::StopLoops{});
    f.send(ac::SetWindowTable{table});
    EXPECT_EQ(s().window_table, table);
    f.send(ac::ActivateSourceSlot{0, 40});
    EXPECT_EQ(s().engine->window_table(), table);
    // A one-shot uses its own table and leaves the runtime's alone.
    auto other = dsp::window::build_default_window_table();
    // This start replaces the slot engine by one over the file, with the table named in the
    // command.
    f.send(ac::PlaySegmentOnce{"a.wav", {0, 100}, other, 1.0f, 7});
    EXPECT_EQ(s().engine->window_table(), other);
    EXPECT_EQ(s().window_table, table);
    EXPECT_EQ(s().active_slot, 0); // still names the replaced engine's slot
}

TEST_F(Runtime, SpatialisationRewritesSlotPans) {
    auto load = f.load(0, "a.wav", 3);
    // Three points, one per segment, with x from -1 to 1. In the mode xPos each pan is the x of
    // its point.
    load.points = std::vector<Point>{{-1, 0}, {0, 0}, {1, 0}};
    f.send(load);
    f.send(ac::SetSpatialisationMode{"xPos"});
    EXPECT_EQ(s().settings.spatialisation, 1);
    EXPECT_EQ(s().slots[0]->pans, (std::vector<float>{-1, 0, 1}));
    // New points in reverse order leave the pans as they are; setting the mode is what rewrites
    // them.
    f.send(ac::SetSourceSlotPoints{0, {{1, 0}, {0, 0}, {-1, 0}}});
    EXPECT_EQ(s().slots[0]->pans, (std::vector<float>{-1, 0, 1})); // not recomputed
    f.send(ac::ActivateSourceSlot{0, 40});
    // asFile sets the slot's pans to 0. In the running engine a pan of 0 is the byte 127; the
    // slot's former first pan of -1 would be the byte 0.
    f.send(ac::SetSpatialisationMode{"asFile"});
    EXPECT_EQ(s().slots[0]->pans, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(s().engine->segments().params.pan_byte(0), 127);
}

// ---------------------------------------------------------------- one-shots

// `n` samples at 48 kHz: 0.5 up to `flip`, then -0.5; sample `quiet` (when
// below n) is 0.00005.
audio_io::AudioDataPtr step_audio(std::size_t n, std::size_t flip, std::size_t quiet = ~std::size_t{0}) {
    auto a = std::make_shared<audio_io::AudioData>();
    a->mid.resize(n);
    for (std::size_t i = 0; i < n; ++i) a->mid[i] = i < flip ? 0.5f : -0.5f;
    // The default for `quiet` is the largest size_t, which is not below n, so no quiet sample is
    // made. The quiet sample itself stays positive, so it is found for its size and not as a sign
    // change.
    if (quiet < n) a->mid[quiet] = 0.00005f;
    a->side.assign(n, 0.0f);
    a->sample_rate = 48000;
    a->channels = 1;
    return a;
}

// 100 ms of the output after one PlaySegmentOnce of a0..b0 on a new
// one-shot engine over `audio`.
std::vector<float> one_shot(const audio_io::AudioDataPtr& audio, bool snap, std::uint64_t a0, std::uint64_t b0) {
    RuntimeFixture g;
    g.files["z.wav"] = audio;
    // Sent before there is an engine; the setting reaches it through the push at its start.
    g.send(ac::SetOneshotZeroCrossSnap{snap});
    g.send(ac::PlaySegmentOnce{"z.wav", {a0, b0}, nullptr, 1.0f, 0});
    std::vector<float> out;
    // Ten blocks of 480 frames are 100 ms at 48 kHz; with two values a frame that makes 9600
    // values.
    for (int k = 0; k < 10; ++k) {
        const auto block = g.host->last_stream()->pump_as<float>(480);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// With the snap on, a one-shot starts at the first quiet sample or sign
// change within 2048 samples of its start and before its last sample, and
// only when the segment lies inside the file and is longer than one sample.
TEST(OneShotSnap, StartsWhereTheConditionsSay) {
    struct Case {
        const char* name;
        audio_io::AudioDataPtr audio;
        bool snap;
        std::uint64_t a0, b0;
        std::uint64_t start; // where the sound starts
    };
    // The window reaches 2048 samples past the start: from 100 that is 2148, so a flip at 2148 is
    // taken, while with one at 2149 the sound starts at 100. The segment 1000 to 2000 has 1999 as
    // its last sample: a flip there is taken, one at 2000 lies outside. The range 8900 to 9700
    // runs past the file's 9600 samples, so its flip at 9000 is ignored.
    const std::vector<Case> cases = {
        {"a quiet sample", step_audio(9600, 9600, 300), true, 100, 3000, 300},
        {"a sign change", step_audio(9600, 1500), true, 100, 3000, 1500},
        {"a sign change at the window's last step", step_audio(9600, 2148), true, 100, 3000, 2148},
        {"a sign change just beyond the window", step_audio(9600, 2149), true, 100, 3000, 100},
        {"constant samples: the requested start", step_audio(9600, 9600), true, 100, 3000, 100},
        {"a sign change at the last sample", step_audio(9600, 1999), true, 1000, 2000, 1999},
        {"a sign change at the end", step_audio(9600, 2000), true, 1000, 2000, 1000},
        {"snap off", step_audio(9600, 1500), false, 100, 3000, 100},
        {"a segment beyond the file's end", step_audio(9600, 9000), true, 8900, 9700, 8900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto played = one_shot(c.audio, c.snap, c.a0, c.b0);
        ASSERT_EQ(played.size(), 4800u * 2);
        float peak = 0.0f;
        for (float v : played) peak = std::fmax(peak, std::fabs(v));
        // Starting at 1999 with an end of 2000 leaves one sample, and 2000 < 2000 fails, so no
        // peak is asked of that case.
        if (c.start + 1 < c.b0) {
            EXPECT_GT(peak, 0.01f);
        } // a sound of one sample is silent
        // The start is proved by sound: the output must equal, value for value, that of a run
        // without the snap which asks for the expected start directly.
        EXPECT_EQ(played, one_shot(c.audio, false, c.start, c.b0));
        // Where the snap moves the start, the unmoved start must sound different; if both sounded
        // alike, the comparison above would prove nothing.
        if (c.start != c.a0) {
            EXPECT_NE(played, one_shot(c.audio, false, c.a0, c.b0));
        }
    }
}

// ---------------------------------------------------------------- front events

// A runtime whose engines' scheduler threads wait to run their bodies until
// the fixture ends, so every announcement stays in the engine's channel.
struct HeldSchedulers {
    // The order of the members matters: the runtime's setup, run while `f` is constructed, copies
    // `opened`, so the gate and its future must exist before it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    RuntimeFixture f{[this](RuntimeEnv& env) {
        // Each thread holds its own copy of the shared future, so it can wait without referring to
        // this object.
        env.start_thread = [opened = opened](std::function<void()> body) {
            return std::thread([opened, body = std::move(body)] {
                opened.wait();
                body();
            });
        };
    }};
    // A destructor's body runs before its members are destroyed, so the gate is open by the time
    // the runtime goes; an engine that waits for its threads at that point would otherwise never
    // return.
    ~HeldSchedulers() { gate.set_value(); }
};

// A table of two frames whose levels are 0.2 and 0.6, at morph 0.25: 0.3.
dsp::window::WindowTableShare table_of_level_0_3() {
    auto table = dsp::window::WindowTable::create({dsp::window::Frame(64, 1.0f), dsp::window::Frame(64, 0.5f)});
    EXPECT_TRUE(table.ok());
    auto t = table.value();
    // Morph 0.25 lies a quarter of the way from the first level to the second: 0.2 + 0.25 × (0.6 -
    // 0.2) = 0.3. The levels are set by hand, so the frames' own values do not enter the expected
    // gains.
    t->levels = {0.2f, 0.6f};
    t->morph.store(0.25f);
    return t;
}

// Each one-shot tells the loop scheduler its gain: the segment's loudness
// (its rms, 0 for a negative one, 1 for a range not in the engine's list)
// times the window table's level at its morph (1 without a table).
TEST(FrontEvents, GainIsTheSegmentsLoudnessTimesTheTablesLevel) {
    // With the table's level of 0.3, an rms of 0.5 gives 0.15 and one of 2 gives 0.6; without a
    // table the 2 is told unchanged. A range counts as listed only when both ends match: 0 to
    // 11026 is one sample too long for the first segment, so its loudness falls back to 1 and the
    // gain is 0.3 instead of 0.15.
    struct Case {
        const char* name;
        bool table;
        std::uint64_t start, end;
        float gain;
    };
    // Segments of 11025 samples with rms 0.5, 2, -1 and (missing) 1.
    const std::vector<Case> cases = {
        {"rms 0.5", true, 0, 11025, 0.15f},
        {"rms 2", true, 11025, 22050, 0.6f},
        {"negative rms", true, 22050, 33075, 0.0f},
        {"no rms given: 1", true, 33075, 44100, 0.3f},
        {"not in the list", true, 0, 11026, 0.3f},
        {"rms 2 without a table", false, 11025, 22050, 2.0f},
        {"not in the list without a table", false, 5, 500, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSchedulers h;
        h.f.files["a.wav"] = sine_audio(44100, 44100);
        // Set before the load, so that the engine is started with the table.
        if (c.table) h.f.send(ac::SetWindowTable{table_of_level_0_3()});
        auto load = h.f.load(0, "a.wav", 4, true);
        // Three values for four segments: the last segment has none and counts as 1.
        load.rms = std::vector<float>{0.5f, 2.0f, -1.0f};
        h.f.send(load);
        ASSERT_TRUE(h.f.state->engine);
        auto announced = h.f.state->engine->front_events();
        h.f.state->engine->play_segment_once(0, c.start, c.end, 1.0f);
        // The held scheduler threads cannot take the event first, so it is still in the channel to
        // be read here.
        auto event = announced.try_recv();
        ASSERT_TRUE(event);
        EXPECT_FLOAT_EQ(event->gain, c.gain);
        EXPECT_EQ(event->start, 0.0);
        // The length is in seconds at the source's rate: 11025 samples at 44100 Hz are 0.25 s,
        // although the device runs at another rate.
        EXPECT_NEAR(event->end, static_cast<double>(c.end - c.start) / 44100.0, 1e-9);
    }
}

// A one-shot through the runtime plays on an engine over the whole file,
// whose segment list is empty: its loudness is 1, times the level of the
// command's table.
TEST(FrontEvents, ARuntimeOneShotHasLoudnessOne) {
    HeldSchedulers h;
    h.f.files["a.wav"] = sine_audio(44100, 44100);
    // The 0.5 in the command is not part of the gain told, which is 1 × 0.3 = 0.3. The range holds
    // 4410 samples, 0.1 s at 44100 Hz.
    h.f.send(ac::PlaySegmentOnce{"a.wav", {100, 4510}, table_of_level_0_3(), 0.5f, 2});
    ASSERT_TRUE(h.f.state->engine);
    auto event = h.f.state->engine->front_events().try_recv();
    ASSERT_TRUE(event);
    EXPECT_FLOAT_EQ(event->gain, 0.3f);
    EXPECT_NEAR(event->end - event->start, 0.1, 1e-9);
}

// ---------------------------------------------------------------- setters

TEST_F(Runtime, MaxGrainsStoredAndApplied) {
    // Two limits in two places: the setting has a floor of 1, so 0 is stored as 1, while the
    // engine has a ceiling of 256, so 1000 is stored as it came and cut when it is pushed.
    f.send(ac::SetMaxSimultaneousGrains{0});
    EXPECT_EQ(s().settings.max_grains, 1u);
    f.send(ac::SetMaxSimultaneousGrains{1000});
    EXPECT_EQ(s().settings.max_grains, 1000u);
    f.send(f.load(0, "a.wav", 1, true));
    EXPECT_EQ(s().engine->cells().cloud.max_grains.load(), 256);
}

// `stored` looks at the runtime's settings and `applied` at the engine's cells, because the two
// may differ: a value can be kept as sent and limited only where the engine takes it.
struct SetterCase {
    const char* name;
    AudioCommand command;
    std::function<bool(const RuntimeSettings&)> stored;
    std::function<bool(const audio_engine::SegmentEngine&)> applied;
    // Every start sets the loop mode itself, so that one is never pushed.
    bool pushed = true;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<SetterCase> setter_cases() {
    using E = audio_engine::SegmentEngine;
    using S = RuntimeSettings;
    // Many values are stored raw and limited in the engine: a cloud cost of 9 is kept as 9 and
    // runs as 3, a bpm of 1000 runs as 480. Others are limited before storing: the stereo width of
    // 5 is kept as 2, the oversampling mode 7 as 2, and the layer rate of 9 for slot 9 as 4 for
    // slot 3. An attenuation of -40 dB stops at -24 dB, a factor of 10^-1.2, about 0.063. NaN
    // passes the store unchanged, even for the layer rate and the stereo width.
    return {
        {"loop mode", ac::SetLoopMode{true}, [](const S& s) { return s.pingpong; },
         [](const E& e) { return e.cells().pingpong.load(); }, false},
        {"loop overlap", ac::SetLoopOverlap{false}, [](const S& s) { return !s.loop_overlap; },
         // Likewise the loop reset it raises is the loop scheduler's to take.
         [](const E& e) { return !e.cells().loop_overlap.load(); }},
        {"cloud mode", ac::SetCloudMode{true}, [](const S& s) { return s.cloud_enabled; },
         // The reset it raises is the cloud scheduler's to take at any moment
         // (EngineControls pins that it is raised).
         [](const E& e) { return e.cells().cloud.enabled.load(); }},
        {"cloud density", ac::SetCloudDensity{1.0f}, [](const S& s) { return s.cloud_density == 1.0f; },
         [](const E& e) {
             // Density drives two cells: at 1.0 it also sets a gain of about 0.3548, which is
             // 10^(-9/20) or -9 dB.
             return std::abs(e.cells().cloud.density.load() - 0.24f) < 1e-6f &&
                    std::abs(e.cells().density_gain.load() - 0.354813f) < 1e-5f;
         }},
        {"cloud cost 0", ac::SetCloudCost{0}, [](const S& s) { return s.cloud_cost == 0; },
         [](const E& e) { return e.cells().cloud.cost.load() == 1; }},
        {"cloud cost 9", ac::SetCloudCost{9}, [](const S& s) { return s.cloud_cost == 9; },
         [](const E& e) { return e.cells().cloud.cost.load() == 3; }},
        {"cloud iris", ac::SetCloudIris{2.0f}, [](const S& s) { return s.cloud_iris == 2.0f; },
         [](const E& e) { return e.cells().cloud.iris.load() == 255; }},
        {"delay div", ac::SetDelayDiv{1.0f}, [](const S& s) { return s.delay_div == 1.0f; },
         [](const E& e) { return std::abs(e.cells().delay_time.value() - 4.0f) < 1e-5f; }},
        {"delay tone", ac::SetDelayTone{1.5f}, [](const S& s) { return s.delay_tone == 1.5f; },
         [](const E& e) { return e.cells().delay_tone.value() == 1.0f; }},
        {"delay feedback", ac::SetDelayFeedback{-1.0f}, [](const S& s) { return s.delay_feedback == -1.0f; },
         [](const E& e) { return e.cells().delay_feedback.value() == 0.0f; }},
        {"delay mix", ac::SetDelayMix{0.25f}, [](const S& s) { return s.delay_mix == 0.25f; },
         [](const E& e) { return e.cells().delay_mix.value() == 0.25f; }},
        {"reverb send", ac::SetReverbSend{3.0f}, [](const S& s) { return s.reverb_send == 3.0f; },
         [](const E& e) { return e.cells().reverb_send.value() == 1.0f; }},
        {"reverb mix", ac::SetReverbMix{0.5f}, [](const S& s) { return s.reverb_mix == 0.5f; },
         [](const E& e) { return e.cells().reverb_mix.value() == 0.5f; }},
        {"bpm align", ac::SetBpmAlign{true}, [](const S& s) { return s.bpm_align; },
         [](const E& e) { return e.cells().bpm_align.load(); }},
        {"zero cross snap", ac::SetOneshotZeroCrossSnap{true}, [](const S& s) { return s.zero_cross_snap; },
         [](const E& e) { return e.cells().zero_cross_snap.load(); }},
        {"bpm 1000", ac::SetGlobalBpm{1000.0f}, [](const S& s) { return s.bpm == 1000.0f; },
         [](const E& e) { return e.cells().global_bpm.load() == 480.0f; }},
        {"layer rate slot 9", ac::SetLayerRate{9.0f, 9}, [](const S& s) { return s.layer_rates[3] == 4.0f; },
         [](const E& e) { return e.cells().layer_rates[3].load() == 4.0f; }},
        {"oversampling 2x", ac::SetOversampling2x{true}, [](const S& s) { return s.oversampling_mode == 1; },
         [](const E& e) { return e.cells().window.oversampling_mode.load() == 1; }},
        {"oversampling mode 7", ac::SetOversamplingMode{7}, [](const S& s) { return s.oversampling_mode == 2; },
         [](const E& e) { return e.cells().window.oversampling_mode.load() == 2; }},
        {"limiter off", ac::SetLimiterEnabled{false}, [](const S& s) { return !s.limiter_enabled; },
         [](const E& e) { return e.cells().limiter_mix.value() == 0.0f; }},
        {"attenuation", ac::SetOutputAttenuation{-40.0f}, [](const S& s) { return s.output_atten_db == -40.0f; },
         [](const E& e) { return std::abs(e.cells().output_gain.load() - std::pow(10.0f, -1.2f)) < 1e-6f; }},
        // A value that is not a number is stored as it came; what an engine
        // makes of it is the same through the setter and the settings push.
        {"attenuation NaN: the deepest", ac::SetOutputAttenuation{kNaN},
         [](const S& s) { return std::isnan(s.output_atten_db); },
         [](const E& e) { return e.cells().output_gain.load() == std::pow(10.0f, -24.0f / 20.0f); }},
        {"attenuation above 0 dB", ac::SetOutputAttenuation{6.0f}, [](const S& s) { return s.output_atten_db == 6.0f; },
         [](const E& e) { return e.cells().output_gain.load() == 1.0f; }},
        {"cloud iris NaN", ac::SetCloudIris{kNaN}, [](const S& s) { return std::isnan(s.cloud_iris); },
         [](const E& e) { return e.cells().cloud.iris.load() == 0; }},
        {"bpm NaN", ac::SetGlobalBpm{kNaN}, [](const S& s) { return std::isnan(s.bpm); },
         [](const E& e) { return e.cells().global_bpm.load() == 60.0f; }},
        {"layer rate NaN", ac::SetLayerRate{kNaN, 1}, [](const S& s) { return std::isnan(s.layer_rates[1]); },
         [](const E& e) { return e.cells().layer_rates[1].load() == 1.0f; }},
        {"stereo width NaN", ac::SetStereoWidth{kNaN}, [](const S& s) { return std::isnan(s.stereo_width); },
         [](const E& e) { return e.cells().stereo_width.load() == 1.0f; }},
        {"window duration NaN", ac::SetWindowDuration{kNaN}, [](const S& s) { return std::isnan(s.window_duration); },
         [](const E& e) { return e.cells().window.duration.load() == 0.01f; }},
        {"stereo width", ac::SetStereoWidth{5.0f}, [](const S& s) { return s.stereo_width == 2.0f; },
         [](const E& e) { return e.cells().stereo_width.load() == 2.0f; }},
        {"window duration", ac::SetWindowDuration{0.001f}, [](const S& s) { return s.window_duration == 0.001f; },
         [](const E& e) { return e.cells().window.duration.load() == 0.01f; }},
        {"window deviation", ac::SetWindowDurationDeviation{2.0f},
         [](const S& s) { return s.window_duration_deviation == 2.0f; },
         [](const E& e) { return e.cells().window.deviation.load() == 1.0f; }},
        {"segment duration", ac::SetWindowUseSegmentDuration{true}, [](const S& s) { return s.use_segment_duration; },
         [](const E& e) { return e.cells().window.use_segment_duration.load(); }},
        {"burn fades", ac::SetSegmentBurnFades{false}, [](const S& s) { return !s.segment_burn_fades; },
         [](const E&) { return true; }},
    };
}

// Each setter stores its value; with an engine it applies at once, and
// without one the next engine receives it through the settings push.
TEST_F(Runtime, SettersStoreAndApply) {
    for (const auto& c : setter_cases()) {
        {
            // An engine is running, so the command itself must reach its cells. The next block
            // sends the same command with no engine and leaves the delivery to the next start.
            RuntimeFixture g;
            g.files = f.files;
            g.send(g.load(0, "a.wav", 2, true));
            ASSERT_TRUE(g.state->engine);
            g.state->engine->set_levels(std::vector<float>{0.0f});
            g.send(c.command);
            EXPECT_TRUE(c.stored(g.state->settings)) << c.name << " (stored, engine running)";
            EXPECT_TRUE(c.applied(*g.state->engine)) << c.name << " (applied at once)";
        }
        {
            RuntimeFixture g;
            g.files = f.files;
            g.send(c.command);
            EXPECT_TRUE(c.stored(g.state->settings)) << c.name << " (stored without an engine)";
            // The load's start brings a loop mode of its own, which would replace the one set
            // before.
            if (!c.pushed) continue;
            g.send(g.load(0, "a.wav", 2, true));
            ASSERT_TRUE(g.state->engine);
            EXPECT_TRUE(c.applied(*g.state->engine)) << c.name << " (pushed into the next engine)";
        }
    }
}

TEST_F(Runtime, SettingsPushGivesTheDefaultsTheirEngineValues) {
    f.send(f.load(0, "a.wav", 2, true));
    // A reference into the running engine, so it must not be used past the next start or stop.
    const auto& c = s().engine->cells();
    EXPECT_FALSE(c.pingpong.load());
    EXPECT_TRUE(c.loop_overlap.load()); // (the loop reset it raises is the running loop scheduler's to take)
    EXPECT_EQ(c.cloud.cost.load(), 2);
    EXPECT_EQ(c.cloud.iris.load(), 0);
    EXPECT_NEAR(c.cloud.density.load(), 0.039585f, 1e-6f);
    EXPECT_EQ(c.cloud.max_grains.load(), 128);
    EXPECT_EQ(c.global_bpm.load(), 60.0f);
    EXPECT_NEAR(c.delay_time.value(), 0.70710677f, 1e-6f);
    // A limiter mix of 1 is the limiter switched on, as the setter that turns it off leads to 0;
    // an output gain of 1 is no attenuation.
    EXPECT_EQ(c.limiter_mix.value(), 1.0f);
    EXPECT_EQ(c.output_gain.load(), 1.0f);
    EXPECT_EQ(c.window.duration.load(), 0.5f);
    EXPECT_EQ(c.reverb_mix.value(), 0.18f);
}

TEST_F(Runtime, LayerRatesBeforeTheOversamplingModeInThePush) {
    // Both settings are sent without an engine, so they meet only in the push. Whether a slot is
    // oversampled depends here on its rate as well as on the mode: at mode 2, slot 2 with rate 1.5
    // is, and slot 0 with its untouched rate is not. The rates therefore have to be in place when
    // the mode arrives.
    f.send(ac::SetLayerRate{1.5f, 2});
    f.send(ac::SetOversamplingMode{2});
    f.send(f.load(0, "a.wav", 2, true));
    EXPECT_TRUE(s().engine->slot_oversampled(2));
    EXPECT_FALSE(s().engine->slot_oversampled(0));
}

// ---------------------------------------------------------------- transport

TEST_F(Runtime, RecoveryPokeAndRestartTransportLogs) {
    LogCapture log;
    // These two commands meet no engine and leave just a warning each; the log is captured from
    // before them.
    f.send(ac::RecoveryPoke{});
    f.send(ac::RestartLoopTransport{});
    f.send(f.load(0, "a.wav", 2, true));
    f.send(ac::SetWindowDuration{0.2f});
    // Sets the engine past the runtime, so its cell differs from the stored 0.2. The restart
    // pushes the settings again, and the return to 0.2 is how that is seen.
    s().engine->set_window_duration(3.0f);
    f.send(ac::RestartLoopTransport{});
    EXPECT_EQ(s().engine->cells().window.duration.load(), 0.2f);
    // The poke reaches the engine: it ends the sounding previews. (The reset
    // flags it raises are taken by the running schedulers at any moment; the
    // engine's own tests pin them.)
    f.send(ac::PlayPreviewAt{"a.wav", 0.5f, 10000});
    // The preview must be sounding first, or the 0 after the poke would say nothing.
    ASSERT_EQ(s().engine->sounding_previews(), 1u);
    f.send(ac::RecoveryPoke{});
    EXPECT_EQ(s().engine->sounding_previews(), 0u);
    EXPECT_TRUE(log.has("warning [audio_thread] recovery_poke received but engine unavailable"));
    EXPECT_TRUE(log.has("warning [audio_thread] restart_loop_transport received but engine unavailable"));
    EXPECT_TRUE(log.has("warning [audio_thread] restart_loop_transport applied"));
    EXPECT_TRUE(log.has("warning [audio_thread] recovery_poke applied"));
}

TEST_F(Runtime, StopLoopsKeepsSlotsSettingsAndTheActiveSlot) {
    f.send(f.load(0, "a.wav", 2, true));
    f.send(ac::SetGlobalBpm{90.0f});
    f.send(ac::StopLoops{});
    EXPECT_FALSE(s().engine);
    EXPECT_TRUE(s().slots[0]);
    // The active slot still names slot 0 with no engine behind it, so it does not tell whether
    // something plays; the engine member does.
    EXPECT_EQ(s().active_slot, 0);
    EXPECT_EQ(s().settings.bpm, 90.0f);
    // Commands for an engine that is gone are dropped.
    f.send(ac::SetLoopLevels{{1.0f}});
    f.send(ac::StopLooping{});
    f.send(ac::ResyncBpmGrid{});
}

// ---------------------------------------------------------------- recording

TEST_F(Runtime, RecordingWithoutAnEngineReportsNoEngine) {
    // The answer arrives on the recording channel as a stopped event with the reason and the path
    // asked for, so whoever asked is told although nothing was started.
    f.send(ac::StartRecording{"/tmp/x.wav"});
    auto event = f.recording.second.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, RecordingEvent::stopped("no_engine", "/tmp/x.wav"));
    f.send(ac::StopRecording{}); // on the runtime's own control, answer ignored
}

TEST_F(Runtime, RecordingStartsOnTheEnginesRecorder) {
    f.send(f.load(0, "a.wav", 2, true));
    // An engine started by the runtime comes with its recorder connected, and the recording state
    // is read from that recorder, not from the runtime.
    ASSERT_TRUE(s().engine->has_recorder_tap());
    f.send(ac::StartRecording{"/tmp/tarvix-runtime-test.wav"});
    EXPECT_TRUE(s().engine->recorder().recording());
    f.send(ac::StopRecording{});
    EXPECT_FALSE(s().engine->recorder().recording());
}

// ---------------------------------------------------------------- the guard

TEST_F(Runtime, GuardCatchesAFailureAndTheLoopGoesOn) {
    LogCapture log;
    // Swaps the cache for one whose decoder throws, so that the failures arise in the middle of a
    // command. One throw is a standard exception and the other an int, which a handler for
    // std::exception alone would let through.
    s().cache = RuntimeDecodeCache([](const std::string& path) -> core::Result<audio_io::AudioDataPtr> {
        if (path == "throws.wav") throw std::runtime_error("decoder blew up");
        throw 42; // not even an exception type
    });
    f.send(ac::SetGlobalBpm{100.0f});
    f.send(ac::LoadSourceSlot{0, "throws.wav", {{0, 1}}});
    f.send(ac::PlayPreviewAt{"other.wav", 0.0f, 10});
    // Its value shows that the runtime still takes commands after both failures.
    f.send(ac::SetGlobalBpm{120.0f});
    EXPECT_EQ(s().settings.bpm, 120.0f);
    // Matched from the start of the record, as more text may follow the fixed part; one record per
    // failed command makes two.
    int count = 0;
    for (const auto& l : log.lines())
        if (l.find("error [audio_thread] recovered from panic while processing command") == 0) ++count;
    EXPECT_EQ(count, 2);
}

TEST_F(Runtime, ThreadAppliesCommandsInOrder) {
    // A channel made for this test: the fixture keeps a sender of its own channel, so a receive
    // loop on that one would not see it close.
    auto [tx, rx] = audio_command_channel();
    std::thread worker([&, rx = std::move(rx)]() mutable {
        // The worker owns the receiving end and runs each command through the same guard as send
        // does.
        auto receiver = std::move(rx);
        while (auto c = receiver.recv()) handle_guarded(s(), std::move(*c));
    });
    ASSERT_TRUE(tx.send(f.load(0, "a.wav", 2)).ok());
    ASSERT_TRUE(tx.send(ac::SetGlobalBpm{100.0f}).ok());
    ASSERT_TRUE(tx.send(ac::SetGlobalBpm{140.0f}).ok());
    // Giving up the sender closes the channel. The worker still takes what was sent before and
    // then receives nothing, which ends its loop; without this the join would not return.
    tx.reset();
    worker.join();
    // Read only after the join, since until then the worker is changing the state. The later of
    // the two tempos must have won.
    EXPECT_EQ(s().settings.bpm, 140.0f);
    EXPECT_TRUE(s().slots[0]);
}

// ---------------------------------------------------------------- rate changes

TEST_F(Runtime, RateChange48To96To48With2xOversampling) {
    LogCapture log;
    f.send(ac::SetOversampling2x{true});
    f.send(f.load(0, "a.wav", 2, true));
    ASSERT_EQ(s().engine->sample_rate(), 48000u);
    // Changed before the command is sent, so that the rebuilt engine finds the device at 96000 Hz.
    f.host->script().config.sample_rate = 96000;
    f.send(ac::DeviceSampleRateChanged{48000, 96000});
    EXPECT_EQ(f.out_lines(),
              (std::vector<std::string>{"[telemetry][perf] oversampling_mode=1x (forced by sample_rate=96000Hz)"}));
    // The forced mode is written to the settings and not just to the engine. That is why the
    // return to 48000 Hz below stays at 1x and prints no second line.
    EXPECT_EQ(s().settings.oversampling_mode, 0);
    ASSERT_TRUE(s().engine);
    EXPECT_EQ(s().engine->sample_rate(), 96000u);
    EXPECT_EQ(s().engine->cells().window.oversampling_mode.load(), 0);
    EXPECT_EQ(s().active_slot, 0); // the single slot restarted as a slot engine
    EXPECT_TRUE(log.has("error [audio_stream/watch] sample-rate change detected: 48000 -> 96000"));

    f.host->script().config.sample_rate = 48000;
    f.send(ac::DeviceSampleRateChanged{96000, 48000});
    EXPECT_EQ(f.out_lines().size(), 1u); // printed once
    EXPECT_EQ(s().settings.oversampling_mode, 0);
    EXPECT_EQ(s().engine->sample_rate(), 48000u);
    EXPECT_EQ(f.events, (std::vector<SampleRateChangeEvent>{{48000, 96000, true}, {96000, 48000, true}}));
}

TEST_F(Runtime, RateChangeRebuildsEveryLoadedSlotAsOneEngine) {
    // Slots 1 and 3 are loaded while a preview plays. The rebuild goes by what is loaded and not
    // by what was playing: one engine over both slots, with no source path and no active slot, and
    // 2 + 1 = 3 segments.
    f.send(f.load(1, "a.wav", 2));
    f.send(f.load(3, "b.wav", 1));
    f.send(ac::PlayPreviewAt{"a.wav", 0.0f, 10});
    f.send(ac::DeviceSampleRateChanged{44100, 48000});
    ASSERT_TRUE(s().engine);
    EXPECT_FALSE(s().engine_source_path);
    EXPECT_FALSE(s().active_slot);
    EXPECT_TRUE(f.err_has("[start_multi/ok] sample_rate=44100 merged_segments=3 slot_counts=[0, 2, 0, 1]"));
    EXPECT_EQ(f.events, (std::vector<SampleRateChangeEvent>{{44100, 48000, true}}));
}

// A command that needs nothing of the fixture.
std::function<AudioCommand(const RuntimeFixture&)> fixed(AudioCommand c) {
    // Captured by value, because the returned function outlives the argument.
    return [c](const RuntimeFixture&) { return c; };
}

// A failure of the stream of the engine started last.
std::function<AudioCommand(const RuntimeFixture&)> failure_of_last(std::string message, std::uint32_t expected_sr) {
    // The engine's id is read when the function is called, so it names the engine that exists
    // after the case's setup; an id taken while the table is built would not.
    return [=](const RuntimeFixture& g) -> AudioCommand { return g.failure(message, expected_sr); };
}

TEST_F(Runtime, RateChangeCases) {
    struct Case {
        const char* name;
        std::function<void(RuntimeFixture&)> before;
        // Built once `before` ran: a stream failure names the engine it came from.
        std::function<AudioCommand(const RuntimeFixture&)> command;
        bool engine_after;
        std::vector<SampleRateChangeEvent> events;
    };
    // The event's flag tells whether an engine was started again: false for a preview with no slot
    // to rebuild from and for a start that fails. A stream failure's expected rate is compared
    // with what the device reads now: 48000 against 44100 means a rebuild; with no device or no
    // readable configuration there is nothing to compare, so the engine stays. A failure from an
    // engine already stopped is ignored, though the rate did change.
    const std::vector<Case> cases = {
        {"no slot: a preview engine stops, reinitialized false",
         [](RuntimeFixture& g) {
             g.send(ac::PlayPreviewAt{"a.wav", 0.0f, 10});
         },
         fixed(ac::DeviceSampleRateChanged{48000, 96000}),
         false,
         {{48000, 96000, false}}},
        {"equal rates: nothing",
         [](RuntimeFixture& g) { g.send(g.load(0, "a.wav", 1, true)); },
         fixed(ac::DeviceSampleRateChanged{48000, 48000}),
         true,
         {}},
        {"a failing start: reinitialized false",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 1, true));
             // Broken after the load, so an engine is running when the change arrives. It is gone
             // afterwards even though no new one could take its place.
             g.host->script().build_error = "device busy";
         },
         fixed(ac::DeviceSampleRateChanged{44100, 48000}),
         false,
         {{44100, 48000, false}}},
        {"stream failed at another rate",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 1, true));
             g.host->script().config.sample_rate = 44100;
         },
         failure_of_last("device changed", 48000),
         true,
         {{48000, 44100, true}}},
        {"stream failed, no device: nothing",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 1, true));
             g.host->script().has_device = false;
         },
         failure_of_last("gone", 48000),
         true,
         {}},
        {"stream failed, unreadable configuration: nothing",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 1, true));
             g.host->script().config_error = "busy";
         },
         failure_of_last("gone", 48000),
         true,
         {}},
        {"stream failed at another rate after its engine stopped: nothing",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 1, true));
             g.send(ac::StopLoops{});
             g.host->script().config.sample_rate = 44100;
         },
         failure_of_last("device changed", 48000),
         false,
         {}},
    };
    for (const auto& c : cases) {
        RuntimeFixture g;
        g.files = f.files;
        c.before(g);
        g.send(c.command(g));
        EXPECT_EQ(g.state->engine.has_value(), c.engine_after) << c.name;
        EXPECT_EQ(g.events, c.events) << c.name;
    }
}

// A rebuilt engine keeps the levels and pans of the one it replaces only
// over the same segment list: the same ranges of the same slots.
TEST_F(Runtime, ARebuildKeepsLevelsOnlyOverTheSameSegments) {
    struct Case {
        const char* name;
        std::function<void(RuntimeFixture&)> play;   // then levels 0.9, 0, 0.7, 0 and pans 1, -1, ...
        std::function<void(RuntimeFixture&)> change; // between the levels and the rebuild
        bool kept;
    };
    const auto none = [](RuntimeFixture&) {};
    // Each case has four segments before and after the rebuild, so their number cannot decide. The
    // reload moves only the ends of the ranges. Playing b.wav as slot 0 leaves a.wav in the slot,
    // and the rebuild reads the slot. In the last case the ranges agree and only the slots differ:
    // 2, 2, 1, 1 were played and 0, 0, 1, 1 are rebuilt.
    const std::vector<Case> cases = {
        {"the same slots", [](RuntimeFixture& g) { g.send(g.load(0, "a.wav", 4, true)); }, none, true},
        {"the slot reloaded with as many segments elsewhere",
         [](RuntimeFixture& g) { g.send(g.load(0, "a.wav", 4, true)); },
         [](RuntimeFixture& g) {
             auto other = g.load(0, "a.wav", 4);
             // The first segment becomes 0 to 10925 instead of 11025; the starts and the count
             // stay the same.
             for (auto& seg : other.segments) seg.end -= 100;
             g.send(other);
         },
         false},
        {"played sources that are not the slots'",
         [](RuntimeFixture& g) {
             g.send(g.load(0, "a.wav", 4));
             // StartMulti plays its sources without storing them, so slot 0 still has a.wav when
             // the rebuild comes.
             g.send(ac::StartMulti{{MultiSourceSlot{0, "b.wav", g.load(0, "b.wav", 4).segments, std::nullopt,
                                                    std::nullopt, std::nullopt}},
                                   false});
         },
         none, false},
        {"the same ranges in another slot",
         [](RuntimeFixture& g) {
             g.send(g.load(1, "a.wav", 2));
             // Slot 2 is only named in this command; the loaded slot 1 is merged in behind it, two
             // segments from each.
             g.send(ac::StartMulti{{MultiSourceSlot{2, "a.wav", g.load(1, "a.wav", 2).segments, std::nullopt,
                                                    std::nullopt, std::nullopt}},
                                   false});
         },
         [](RuntimeFixture& g) { g.send(g.load(0, "a.wav", 2)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture g;
        g.files = f.files;
        c.play(g);
        ASSERT_TRUE(g.state->engine);
        // Checked here and again after the rebuild, since the levels and pans below are given for
        // four segments.
        ASSERT_EQ(g.state->engine->segments().params.size(), 4u);
        g.send(ac::SetLoopLevels{{0.9f, 0.0f, 0.7f, 0.0f}});
        g.send(ac::SetLoopPans{{1.0f, -1.0f, 1.0f, -1.0f}});
        c.change(g);
        g.host->script().config.sample_rate = 44100;
        g.send(ac::DeviceSampleRateChanged{48000, 44100});
        ASSERT_TRUE(g.state->engine);
        const auto& params = g.state->engine->segments().params;
        ASSERT_EQ(params.size(), 4u);
        const std::vector<int> levels{params.level_byte(0), params.level_byte(1), params.level_byte(2),
                                      params.level_byte(3)};
        const std::vector<int> pans{params.pan_byte(0), params.pan_byte(1), params.pan_byte(2), params.pan_byte(3)};
        // Levels are held as bytes: 0.9 × 255 is just under 229.5 and reads 229, and 0.7 × 255
        // reads 178. Pans of 1 and -1 read 255 and 0. An engine that took nothing over has levels
        // of 0 and pans in the middle, 127.
        EXPECT_EQ(levels, c.kept ? std::vector<int>({229, 0, 178, 0}) : std::vector<int>(4, 0));
        EXPECT_EQ(pans, c.kept ? std::vector<int>({255, 0, 255, 0}) : std::vector<int>(4, 127));
        // With all levels at 0 there is no loudest segment, so the value is absent.
        EXPECT_EQ(g.state->engine->loudest().has_value(), c.kept);
    }
}

TEST_F(Runtime, StreamFailedAtAnUnchangedRateChangesNothingAfterItsLine) {
    LogCapture log;
    f.send(f.load(0, "a.wav", 2, true));
    // The flag cell of the engine before the failure: a rebuild would bring another cell, so the
    // identity below proves that this engine was kept.
    const auto before = running_of(s());
    f.send(ac::SetOversampling2x{true});
    // Not marked as a disconnect, and the device still reads the expected 48000 Hz, so no rebuild
    // follows.
    f.send(f.failure("underrun", 48000));
    EXPECT_TRUE(log.has("error [audio_stream/error] expected_sr=48000Hz message=underrun"));
    EXPECT_TRUE(running_of(s()).same_cell(before));
    EXPECT_TRUE(before.load());
    EXPECT_TRUE(s().engine);
    EXPECT_EQ(s().active_slot, 0);
    EXPECT_EQ(s().settings.oversampling_mode, 1);
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(f.out_lines().empty());
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("error [audio_stream/reinit]"), std::string::npos);
}

TEST_F(Runtime, TheStreamsErrorCallbackSendsStreamFailed) {
    f.send(f.load(0, "a.wav", 2, true));
    ASSERT_NE(stream(), nullptr);
    // The callback puts a command into the channel the runtime was given. Nothing drains that
    // channel here, so the test can read the command itself.
    stream()->inject_error("device lost", true);
    stream()->inject_error("device lost again", true); // at most once per stream
    auto first = f.channel.second.try_recv();
    ASSERT_TRUE(first);
    const auto* failed = first->get_if<ac::StreamFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "device lost");
    EXPECT_EQ(failed->expected_sr, 48000u);
    // The id lets the runtime tell a failure of the current engine from a late one of an engine
    // already stopped.
    EXPECT_EQ(failed->engine, s().engine_id);
    EXPECT_FALSE(f.channel.second.try_recv());
}

// ---------------------------------------------------------------- watcher

TEST(RateWatcher, FirstReadingOnlyRemembers) {
    // No thread is involved: the watcher is driven by hand through first_reading and poll, and the
    // receiving end shows what it sent. Starting without a device leaves the rate unknown, so the
    // first rate read later is not a change.
    auto host = std::make_shared<platform::audio::FakeHost>();
    auto [tx, rx] = audio_command_channel();
    host->script().has_device = false;
    RateWatcher w(host->rate_probe(), tx);
    w.first_reading();
    EXPECT_FALSE(w.known_rate());
    host->script().has_device = true; // the first successful reading: remembered, nothing sent
    w.poll();
    EXPECT_EQ(w.known_rate(), 48000u);
    EXPECT_FALSE(rx.try_recv());
    w.poll();
    EXPECT_FALSE(rx.try_recv());
    host->script().has_device = false; // gone: the rate is kept
    w.poll();
    EXPECT_EQ(w.known_rate(), 48000u);
    host->script().has_device = true;
    // The comparison is with the last rate that could be read, 48000, so a change made while the
    // device was away is still found.
    host->script().config.sample_rate = 96000; // back at another rate
    w.poll();
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent);
    const auto* c = sent->get_if<ac::DeviceSampleRateChanged>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->previous, 48000u);
    EXPECT_EQ(c->detected, 96000u);
    // A failed reading neither sends nor forgets: 96000 stays known.
    host->script().config_error = "busy";
    w.poll();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(w.known_rate(), 96000u);
}

TEST(RateWatcher, KnownAtStartReportsTheFirstChange) {
    // With the device present at start, 48000 is known from the first reading, so the first poll
    // at another rate already counts as a change.
    auto host = std::make_shared<platform::audio::FakeHost>();
    auto [tx, rx] = audio_command_channel();
    RateWatcher w(host->rate_probe(), tx);
    w.first_reading();
    EXPECT_EQ(w.known_rate(), 48000u);
    host->script().config.sample_rate = 44100;
    w.poll();
    // One change gives one command: the second receive finds the channel empty.
    ASSERT_TRUE(rx.try_recv());
    EXPECT_FALSE(rx.try_recv());
}

// A device layer whose returns the test tells of, counting the readings of
// the default device.
class ReturningHost final : public platform::audio::AudioHost {
public:
    std::string name() const override { return "Returning"; }
    // Each call counts as one reading, and the count rises before the inner host answers, so
    // readings that find no device count too.
    std::unique_ptr<platform::audio::OutputDevice> default_output_device() override {
        ++reads;
        return inner.default_output_device();
    }
    // The returned token is not tied to the callback: dropping it leaves the callback in place,
    // and a later call replaces it.
    std::shared_ptr<void> watch_returns(std::function<void()> changed) override {
        std::lock_guard lock(m);
        on_return = std::move(changed);
        return std::make_shared<int>(0);
    }
    void comes_back() {
        // The callback is copied under the lock and called outside it, so one that calls back into
        // watch_returns does not block on the same mutex. Before a watch is set there is nothing
        // to tell.
        std::function<void()> tell;
        {
            std::lock_guard lock(m);
            tell = on_return;
        }
        if (tell) tell();
    }
    // Public, so that a test can script the device that this host passes on.
    platform::audio::FakeHost inner;
    // Atomic, because the watcher's thread counts while the test reads.
    std::atomic<int> reads{0};

private:
    std::mutex m;
    std::function<void()> on_return;
};

// At rest the watcher reads nothing: once at start, then only when the
// device layer tells of a return, which it reports when the rate changed.
TEST(RateWatcher, ReadsTheDeviceOnlyAtStartAndOnItsReturn) {
    // Shared ownership matters here: the detached thread keeps its own copies of the host pointer
    // and the sender, which remain valid after the test has returned.
    auto host = std::make_shared<ReturningHost>();
    auto [tx, rx] = audio_command_channel();
    std::thread(output_rate_watcher, host, tx).detach(); // lives for the process, as in the program
    // Waits up to 5 seconds (500 × 10 ms) for the first reading. The further 1.2 seconds give a
    // watcher that reads repeatedly the time to show itself in the count.
    for (int i = 0; i < 500 && host->reads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(host->reads.load(), 1);
    EXPECT_FALSE(rx.try_recv());
    host->inner.script().config.sample_rate = 44100;
    // The rate is changed before the return is told, since the telling is what makes the watcher
    // read.
    host->comes_back();
    // The command comes from the watcher's thread, so the test waits for it, for at most 10
    // seconds.
    auto sent = rx.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(sent);
    const auto* c = sent->get_if<ac::DeviceSampleRateChanged>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->previous, 48000u);
    EXPECT_EQ(c->detected, 44100u);
    // Two readings in all: one at the start and one for the return.
    EXPECT_EQ(host->reads.load(), 2);
}

} // namespace
} // namespace core::audio_runtime::testing
