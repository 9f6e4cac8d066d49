/*
 * Decodes one small stereo file through the globals functions and checks that the state behind
 * APP_HANDLE serves both decode kinds until its caches are cleared. The state lives as long as the
 * process, so the test first makes sure a handle is set and later clears the caches itself. Record
 * pointers are compared, not samples: an equal pointer means a cache hit, a different one a new
 * decode.
 */
#include "globals/decode_cache.hpp"
#include "globals/statics.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace ts = tests::support;

// A process can set APP_HANDLE once and a second set stops it, so a handle that is already there
// is used as it stands.
void ensure_app_state() {
    using globals::statics::APP_HANDLE;
    if (APP_HANDLE.is_set()) return;
    auto app = std::make_shared<globals::AppHandle>();
    app->manage(std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
    APP_HANDLE.set(app);
}

TEST(DecodeCache, SharedStateServesBothDecodeKindsUntilCleared) {
    ensure_app_state();
    ts::TempDir dir;
    const std::string path = dir.file("app.wav");
    ts::write_file(path, ts::make_wav({44100, 2, 16}, ts::sine(3000, 2, 440, 44100)));

    auto first = globals::get_audio_cached(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(globals::get_audio_cached(path).value(), first.value());
    EXPECT_EQ(globals::statics::with_state([&](const globals::VqmAppState& s) { return s.find_audio(path); }),
              first.value());
    // Another spelling of the path names the same entry.
    EXPECT_EQ(globals::get_audio_cached(dir.path() + "//./app.wav").value(), first.value());
    EXPECT_EQ(globals::find_audio_cached(dir.path() + "/./app.wav"), first.value());
    EXPECT_EQ(globals::find_audio_cached(dir.file("other.wav")), nullptr);

    // While the decoded record is kept, rough requests take it: the same
    // rough form every time, without reading the file (no progress).
    std::vector<std::uint8_t> hit_progress;
    auto rough = globals::get_rough_cached_with_progress(path, 16);
    ASSERT_TRUE(rough) << rough.error();
    auto again = globals::get_rough_cached_with_progress(path, 16, [&](std::uint8_t p) { hit_progress.push_back(p); });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value()->samples, rough.value()->samples);
    EXPECT_EQ(again.value()->overview, rough.value()->overview);
    EXPECT_EQ(again.value()->source, first.value()->source);
    EXPECT_TRUE(hit_progress.empty());

    globals::statics::with_mut_state([](globals::VqmAppState& s) { s.clear_caches(); });
    // `first` and `rough` still own the old records, so a new record cannot land on the same
    // address and the pointers must differ if the clear worked.
    EXPECT_NE(globals::get_audio_cached(path).value(), first.value());
    EXPECT_NE(globals::get_rough_cached_with_progress(path, 16).value(), rough.value());
    EXPECT_EQ(first.value()->mid.size(), 3000u);

    // A file that cannot be opened gives an error result, not a null record.
    EXPECT_FALSE(globals::get_audio_cached(dir.file("none.wav")));
}

} // namespace
