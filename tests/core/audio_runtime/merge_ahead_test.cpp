// The loaded slots' audio merged on the worker before a start: a start over
// those slots takes it without merging, and whatever changed in between, the
// engine plays exactly what a start that merged by itself would play.
#include "runtime_fixture.hpp"

#include "core/audio_io/file_stamp.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace core::audio_runtime::testing {
namespace {

namespace ac = core::audio_command;
namespace ts = tests::support;
using analysis_types::Segment;

// Large enough that a merge on the worker is still running when the next
// command comes.
const std::map<std::string, audio_io::AudioDataPtr>& files() {
    static const std::map<std::string, audio_io::AudioDataPtr> f{
        {"a.wav", noise_audio(600000, 44100, 1)},
        {"b.wav", noise_audio(400001, 44100, 2)},
        {"c.wav", noise_audio(500000, 48000, 3)},
        {"d.wav", noise_audio(300000, 44100, 4)},
    };
    return f;
}

std::vector<Segment> segments_of(const std::string& path) {
    return cut(files().at(path)->mid.size(), path == "c.wav" ? 30011 : 22050);
}

ac::LoadSourceSlot load(std::uint8_t slot, const std::string& path) {
    ac::LoadSourceSlot c;
    c.slot = slot;
    c.path = path;
    c.segments = segments_of(path);
    return c;
}

MultiSourceSlot source(std::uint8_t slot, const std::string& path) {
    return MultiSourceSlot{slot, path, segments_of(path)};
}

// A step of a case: a command, or the runtime finding no command waiting
// (Idle), or waiting for the worker to finish (Settle).
struct Idle {};
struct Settle {};
using Step = std::variant<AudioCommand, Idle, Settle>;

// Runs the steps; `ahead` false leaves out Idle and Settle, so nothing is
// merged before the start (the start merges as it always did).
void run(RuntimeFixture& f, const std::vector<Step>& steps, bool ahead) {
    for (const auto& step : steps) {
        if (const auto* c = std::get_if<AudioCommand>(&step)) {
            f.send(*c);
        } else if (ahead && std::holds_alternative<Idle>(step)) {
            f.state->when_idle();
        } else if (ahead) {
            f.state->ahead.wait_idle();
        }
    }
}

struct MergeAheadCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<MultiSourceSlot> start;
    bool start_merges; // the start merges the samples itself
};

TEST(MergeAhead, StartTakesTheSlotsAudioAndPlaysWhatAMergeWouldHave) {
    const ac::SetSegmentBurnFades fades{true}, no_fades{false};
    const MergeAheadCase cases[] = {
        {"merged ahead",
         {fades, load(0, "a.wav"), load(1, "b.wav"), load(2, "c.wav"), Idle{}, Settle{}},
         {source(0, "a.wav"), source(1, "b.wav"), source(2, "c.wav")},
         false},
        {"started while the merge runs",
         {fades, load(0, "a.wav"), load(1, "b.wav"), load(2, "c.wav"), Idle{}},
         {source(0, "a.wav"), source(1, "b.wav"), source(2, "c.wav")},
         false},
        {"a slot replaced while the merge runs",
         {fades, load(0, "a.wav"), load(1, "b.wav"), Idle{}, load(1, "c.wav"), Idle{}},
         {source(0, "a.wav"), source(1, "c.wav")},
         false},
        {"a slot replaced after the merge",
         {fades, load(0, "a.wav"), load(1, "b.wav"), Idle{}, Settle{}, load(1, "c.wav"), Idle{}, Settle{}},
         {source(0, "a.wav"), source(1, "c.wav")},
         false},
        {"a slot replaced just before the start",
         {fades, load(0, "a.wav"), load(1, "b.wav"), Idle{}, Settle{}, load(1, "c.wav")},
         {source(0, "a.wav"), source(1, "c.wav")},
         true},
        {"a slot cleared",
         {fades, load(0, "a.wav"), load(1, "b.wav"), load(2, "d.wav"), Idle{}, Settle{}, ac::ClearSourceSlot{1},
          Idle{}},
         {source(0, "a.wav"), source(2, "d.wav")},
         false},
        {"the fade flag turned off",
         {fades, load(0, "a.wav"), load(1, "c.wav"), Idle{}, Settle{}, no_fades, Idle{}},
         {source(0, "a.wav"), source(1, "c.wav")},
         false},
        {"the fade flag turned off just before the start",
         {fades, load(0, "a.wav"), load(1, "c.wav"), Idle{}, Settle{}, no_fades},
         {source(0, "a.wav"), source(1, "c.wav")},
         true},
        {"a start over other files than the slots'",
         {fades, load(0, "a.wav"), load(1, "b.wav"), Idle{}, Settle{}},
         {source(0, "d.wav"), source(1, "b.wav")},
         true},
        {"a start naming one slot",
         {no_fades, load(0, "a.wav"), load(1, "b.wav"), Idle{}, Settle{}},
         {source(1, "b.wav")},
         true}, // merges b then a: another order than the slots'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture cold, warm;
        cold.files = warm.files = files();
        run(cold, c.steps, false);
        run(warm, c.steps, true);
        const std::uint64_t before = warm.state->cache.start_merges;
        cold.send(ac::StartMulti{c.start, false});
        warm.send(ac::StartMulti{c.start, false});
        ASSERT_TRUE(cold.state->engine);
        ASSERT_TRUE(warm.state->engine);
        EXPECT_EQ(warm.state->cache.start_merges - before, c.start_merges ? 1u : 0u);

        const auto& want = cold.state->engine->segments();
        const auto& got = warm.state->engine->segments();
        EXPECT_EQ(got.audio->sample_rate, want.audio->sample_rate);
        EXPECT_TRUE(got.audio->mid == want.audio->mid);
        EXPECT_TRUE(got.audio->side == want.audio->side);
        EXPECT_EQ(got.ranges, want.ranges);
        EXPECT_EQ(got.slots, want.slots);
        EXPECT_EQ(warm.err_lines().back(), cold.err_lines().back()); // "[start_multi/ok] ..."
    }
}

// The merged audio stays ready while the slots stay as they are: stopping
// and starting again merges nothing, and a start after a cold one adopts it.
TEST(MergeAhead, RepeatedStartsOverUnchangedSlotsMergeOnce) {
    RuntimeFixture f;
    f.files = files();
    f.send(ac::SetSegmentBurnFades{true});
    f.send(load(0, "a.wav"));
    f.send(load(1, "c.wav"));
    f.send(ac::StartMulti{{source(0, "a.wav"), source(1, "c.wav")}, false}); // before any idle: merges
    EXPECT_EQ(f.state->cache.start_merges, 1u);
    const audio_io::AudioDataPtr first = f.state->engine->segments().audio;
    f.state->when_idle(); // takes the running engine's audio, merges nothing
    f.state->ahead.wait_idle();
    EXPECT_EQ(f.state->ahead.merges(), 0u);
    for (int k = 0; k < 2; ++k) {
        f.send(ac::StopLoops{});
        f.send(ac::StartMulti{{source(0, "a.wav"), source(1, "c.wav")}, false});
        ASSERT_TRUE(f.state->engine);
        EXPECT_EQ(f.state->engine->segments().audio, first);
    }
    EXPECT_EQ(f.state->cache.start_merges, 1u);
}

// No merged copy outlives the slots it was made from.
TEST(MergeAhead, ClearedSlotsFreeTheMergedAudio) {
    RuntimeFixture f;
    f.files = files();
    f.send(load(0, "a.wav"));
    f.send(load(1, "b.wav"));
    f.state->when_idle();
    f.state->ahead.wait_idle();
    EXPECT_EQ(f.state->ahead.merges(), 1u);
    f.send(ac::StartMulti{{source(0, "a.wav"), source(1, "b.wav")}, false});
    ASSERT_TRUE(f.state->engine);
    std::weak_ptr<const audio_io::AudioData> merged = f.state->engine->segments().audio;
    f.send(ac::StopLoops{});
    EXPECT_FALSE(merged.expired()); // ready for the next start
    f.send(ac::ClearSourceSlot{0});
    f.send(ac::ClearSourceSlot{1});
    f.state->when_idle();
    EXPECT_TRUE(merged.expired());
}

// A loaded slot's file that changed on disk since its decode still plays the
// record the slot holds: it is merged ahead from that record, and the start
// takes the merge without decoding anything.
TEST(MergeAhead, ASlotWhoseFileChangedIsMergedAheadFromItsRecord) {
    ts::TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    const std::vector<std::uint8_t> first(16, 1), second(32, 2);
    ts::write_file(a, first);
    ts::write_file(b, first);
    RuntimeFixture f([](RuntimeEnv& env) {
        env.decode = [decode = env.decode](const std::string& path) -> core::Result<audio_io::AudioDataPtr> {
            auto decoded = decode(path);
            if (!decoded) return decoded;
            // A record of its own that knows its file, as a decoder makes.
            auto own = std::make_shared<audio_io::AudioData>(*decoded.value());
            own->source = audio_io::stamp_of_path(path);
            return audio_io::AudioDataPtr(own);
        };
    });
    f.files[a] = files().at("a.wav");
    f.files[b] = files().at("b.wav");
    for (const auto& [slot, path, name] : {std::tuple{0, a, "a.wav"}, std::tuple{1, b, "b.wav"}}) {
        ac::LoadSourceSlot c = load(static_cast<std::uint8_t>(slot), name);
        c.path = path;
        f.send(c);
    }
    ts::write_file(a, second);
    f.state->when_idle();
    f.state->ahead.wait_idle();
    EXPECT_EQ(f.decodes[a], 1);
    EXPECT_EQ(f.state->ahead.merges(), 1u);
    f.send(ac::StartMulti{{MultiSourceSlot{0, a, segments_of("a.wav")}, MultiSourceSlot{1, b, segments_of("b.wav")}},
                          false});
    ASSERT_TRUE(f.state->engine);
    EXPECT_EQ(f.decodes[a], 1);
    EXPECT_EQ(f.decodes[b], 1);
    EXPECT_EQ(f.state->cache.start_merges, 0u);
}

} // namespace
} // namespace core::audio_runtime::testing
