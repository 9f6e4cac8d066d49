// The one store of decoded and rough audio behind the application state's
// caches and the audio runtime's: each file decoded once for both, what
// clearing the state's caches lets go, and the byte budget.
#include "analysis-types/analysis_types.hpp"
#include "core/audio_io/audio_store.hpp"
#include "core/audio_runtime/decode_cache.hpp"
#include "globals/services.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

namespace ts = tests::support;
namespace aio = core::audio_io;

// The state over a handle of its own, on `store`.
struct AppOnStore {
    explicit AppOnStore(std::shared_ptr<aio::AudioStore> store) {
        state = std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr,
                                                                         std::move(store));
        app->manage(state);
    }
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<globals::Managed<globals::VqmAppState>> state;
    globals::Services services{[h = app] { return h; }};
};

// The runtime's decoder, counting its decodes.
struct Decodes {
    std::map<std::string, int> count;
    core::audio_runtime::DecodeFn fn() {
        return [this, decode = core::audio_runtime::default_decoder()](const std::string& path) {
            ++count[path];
            return decode(path);
        };
    }
};

class SharedStore : public ::testing::Test {
protected:
    // Mono 16-bit files of `frames` frames: 8 bytes a frame once decoded.
    std::string file(const std::string& name, std::size_t frames, double freq = 440) {
        const std::string path = dir.file(name);
        ts::write_file(path, ts::make_wav({44100, 1, 16}, ts::sine(frames, 1, freq, 44100)));
        return path;
    }
    ts::TempDir dir;
};

TEST_F(SharedStore, TheStateAndTheRuntimeDecodeEachFileOnceForBoth) {
    auto store = std::make_shared<aio::AudioStore>(aio::default_audio_budget());
    AppOnStore app(store);
    Decodes decodes;
    core::audio_runtime::RuntimeDecodeCache runtime(decodes.fn(), store);
    const std::string analysed = file("analysed.wav", 1000), played = file("played.wav", 2000),
                      previewed = file("previewed.wav", 3000);

    // Analysed first, then played: the runtime takes the state's record.
    auto a = app.services.get_audio_cached(analysed);
    ASSERT_TRUE(a);
    EXPECT_EQ(runtime.get(analysed).value(), a.value());
    EXPECT_EQ(decodes.count[analysed], 0);
    // Played first, then analysed: the state takes the runtime's.
    auto p = runtime.get(played);
    ASSERT_TRUE(p);
    EXPECT_EQ(app.services.get_audio_cached(played).value(), p.value());
    EXPECT_EQ(app.services.find_audio_cached(played), p.value());
    // One the runtime never saw.
    auto v = app.services.get_audio_cached(previewed);
    ASSERT_TRUE(v);
    const aio::AudioData before = *v.value();
    v = aio::Error{""};

    // Clearing the state's caches lets go of its records only: the runtime
    // keeps its own, and the state takes them again.
    app.services.with_mut_state([](globals::VqmAppState& s) { s.clear_caches(); });
    EXPECT_TRUE(runtime.contains(analysed));
    EXPECT_EQ(app.services.get_audio_cached(analysed).value(), a.value());
    EXPECT_EQ(app.services.get_audio_cached(played).value(), p.value());
    EXPECT_EQ(app.services.find_audio_cached(previewed), nullptr);
    auto again = app.services.get_audio_cached(previewed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()->mid, before.mid);
    EXPECT_EQ(decodes.count[analysed] + decodes.count[played] + decodes.count[previewed], 1);
}

// Past the budget the least recently used records that nobody else holds
// are dropped (rough records count too); a dropped file is decoded again
// when asked, with the same samples; held records and analyses stay.
TEST_F(SharedStore, PastTheBudgetUnheldRecordsAreDroppedAndDecodedAgainTheSame) {
    const std::uint64_t record = 1000 * 2 * sizeof(float);
    // Room for two records and a rough one, not for three records.
    auto store = std::make_shared<aio::AudioStore>(2 * record + record / 2);
    AppOnStore app(store);
    core::audio_runtime::RuntimeDecodeCache runtime(core::audio_runtime::default_decoder(), store);
    const std::string a = file("a.wav", 1000, 220), b = file("b.wav", 1000, 330), c = file("c.wav", 1000, 550),
                      held = file("held.wav", 1000, 660);

    auto first_a = app.services.get_audio_cached(a);
    ASSERT_TRUE(first_a);
    const aio::AudioData a_before = *first_a.value();
    const std::weak_ptr<const aio::AudioData> a_record = first_a.value();
    first_a = aio::Error{""};
    app.services.with_mut_state([&](globals::VqmAppState& s) {
        s.insert_analysis("a|params", analysis_types::AnalysisResult{}, a_before.source);
    });
    auto slot = runtime.get(held).value(); // a slot plays it
    ASSERT_TRUE(app.services.get_rough_cached_with_progress(c, 16));
    EXPECT_EQ(store->rough_count(), 1u);
    ASSERT_TRUE(runtime.get(b)); // three records now: a, the oldest nobody holds, goes
    EXPECT_TRUE(a_record.expired());
    EXPECT_EQ(app.services.find_audio_cached(a), nullptr);
    EXPECT_LE(store->bytes(), store->budget());
    EXPECT_TRUE(runtime.contains(held));
    EXPECT_NE(app.services.with_state(
                  [&](const globals::VqmAppState& s) { return s.find_analysis("a|params", a_before.source); }),
              nullptr);

    auto again = app.services.get_audio_cached(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()->mid, a_before.mid);
    EXPECT_EQ(again.value()->side, a_before.side);
    EXPECT_EQ(again.value()->sample_rate, a_before.sample_rate);
    EXPECT_EQ(again.value()->source, a_before.source);
    // Held records may pass the budget: they would not be freed.
    EXPECT_EQ(runtime.get(held).value(), slot);
    EXPECT_EQ(store->rough_count(), 0u); // the rough record went before them
}

// Each holder lets its entries go on its own: an entry leaves the store
// when neither keeps it.
TEST(AudioStore, AnEntryLeavesWhenItsLastHolderLetsItGo) {
    using aio::StoreHolder;
    aio::AudioStore store(1u << 20);
    const auto record = std::make_shared<const aio::AudioData>();
    store.insert_audio("both", record, StoreHolder::App);
    EXPECT_EQ(store.find_audio("both", StoreHolder::Runtime), record);
    store.insert_audio("runtime", record, StoreHolder::Runtime);
    store.insert_audio("app", record, StoreHolder::App);
    store.insert_rough("app", std::make_shared<const aio::RoughAudio>());

    store.release(StoreHolder::App);
    EXPECT_TRUE(store.holds_audio("both", StoreHolder::Runtime));
    EXPECT_FALSE(store.holds_audio("both", StoreHolder::App));
    EXPECT_TRUE(store.holds_audio("runtime", StoreHolder::Runtime));
    EXPECT_EQ(store.find_audio("app", StoreHolder::App), nullptr);
    EXPECT_EQ(store.find_rough("app"), nullptr);
    store.release(StoreHolder::Runtime);
    EXPECT_EQ(store.find_audio("both", StoreHolder::App), nullptr);
    EXPECT_EQ(store.bytes(), 0u);
}

// A file's decoded record makes its rough record redundant (rough requests
// take the decoded one while it is current): the rough one leaves as the
// decoded one arrives; other files' stay.
TEST(AudioStore, ADecodedRecordLetsTheRoughRecordOfItsFileGo) {
    using aio::StoreHolder;
    aio::AudioStore store(1u << 20);
    auto rough = std::make_shared<aio::RoughAudio>();
    rough->samples.assign(100, 0.5f);
    store.insert_rough("a", rough);
    store.insert_rough("b", rough);
    auto audio = std::make_shared<aio::AudioData>();
    audio->mid.assign(300, 0.25f);
    audio->side.assign(300, 0.0f);
    store.insert_audio("a", audio, StoreHolder::Runtime);
    EXPECT_FALSE(store.holds_rough("a"));
    EXPECT_TRUE(store.holds_rough("b"));
    EXPECT_EQ(store.bytes(), (600 + 100) * sizeof(float));
}

} // namespace
