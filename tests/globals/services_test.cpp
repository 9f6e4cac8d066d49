/*
 * Checks that globals::Services works on the handle its function returns and on no other, which
 * lets a handler be tested without APP_HANDLE. Each OwnApp joins a handle, a managed state and a
 * Services over them; the tests act through the Services and look at the state directly, or the
 * other way round. Two such sets side by side show that caches are not shared between handles.
 */
#include "core/audio_command/channel.hpp"
#include "core/audio_io/audio_store.hpp"
#include "globals/services.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace {

namespace ts = tests::support;

// A handle of its own with a fresh shared state, as a test gives a handler.
struct OwnApp {
    explicit OwnApp(globals::AudioSender tx = {}) {
        state = std::make_shared<globals::Managed<globals::VqmAppState>>(std::move(tx), nullptr, nullptr);
        app->manage(state);
    }
    // Declared before `services`, whose initialiser copies it; members are built in this order,
    // and the constructor body then finds both ready.
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<globals::Managed<globals::VqmAppState>> state;
    // The function holds a share of its own, so the handle lives at least as long as this
    // Services.
    globals::Services services{[h = app] { return h; }};
};

TEST(Services, DecodeCachesLiveInTheStateOfTheirOwnHandle) {
    ts::TempDir dir;
    const std::string path = dir.file("a.wav");
    ts::write_file(path, ts::make_wav({44100, 1, 16}, ts::sine(2000, 1, 440, 44100)));
    OwnApp first;
    OwnApp second;

    auto audio = first.services.get_audio_cached(path);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(first.state->value.find_audio(path), audio.value());
    EXPECT_EQ(first.services.find_audio_cached(path), audio.value());
    // The file is already decoded in this state, so the kept record comes back even though the
    // call asks for nothing to be kept.
    auto within = first.services.get_audio_within(path, 1.0f, core::audio_io::KeepDecoded::No);
    ASSERT_TRUE(std::holds_alternative<core::audio_io::AudioDataPtr>(within));
    EXPECT_EQ(std::get<core::audio_io::AudioDataPtr>(within), audio.value());
    // The other handle's caches never saw the file.
    EXPECT_EQ(second.services.find_audio_cached(path), nullptr);
    EXPECT_EQ(second.state->value.find_audio(path), nullptr);

    // This state has no decoded record to take the rough form from, so the result goes into its
    // own rough cache and the first state's stays empty.
    auto rough = second.services.get_rough_cached_with_progress(path, 8);
    ASSERT_TRUE(rough) << rough.error();
    EXPECT_EQ(second.state->value.find_rough(path), rough.value());
    EXPECT_EQ(first.state->value.find_rough(path), nullptr);
}

TEST(Services, SenderAndStateAccessReachTheGivenHandle) {
    // The sender moves into the state and the receiver stays here, so a command sent through the
    // Services must show up on `rx`.
    auto [tx, rx] = core::audio_command_channel();
    OwnApp own(std::move(tx));
    ASSERT_TRUE(own.services.audio_sender().send(core::audio_command::StopLoops{}).ok());
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is<core::audio_command::StopLoops>());

    // A null record still makes an entry: holds_rough answers for the key, not for its content.
    own.services.with_mut_state([](globals::VqmAppState& s) { s.insert_rough("k", nullptr); });
    EXPECT_TRUE(own.services.with_state([](const globals::VqmAppState& s) { return s.audio_store->holds_rough("k"); }));
    EXPECT_EQ(own.services.app(), own.app);
}

TEST(Services, NoHandleYieldsNone) {
    const globals::Services empty{{}};
    EXPECT_EQ(empty.try_app(), nullptr);
    const globals::Services unset{[] { return std::shared_ptr<globals::AppHandle>(); }};
    EXPECT_EQ(unset.try_app(), nullptr);
}

} // namespace
