/*
 * Saves sessions to an archive, loads them back and estimates their size, first by direct calls
 * and then through the dispatcher with JSON arguments. The fixture gives each test a folder of its
 * own and points TMPDIR into it, so the folders that loading unpacks land where the tests can
 * count them. The last test follows the life of those folders: a load replaces the current
 * session, a lease can keep the replaced folder a while longer, and clear_runtime_caches lets go
 * of the current one. That test needs the global app handle, which it sets only if nothing else in
 * the process has.
 */
#include "commands/session/session.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/register_all.hpp"
#include "lib/support/folder_leases.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tests::support::kSessionSettings;

class SessionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("tarvix-session-cmd-" + std::to_string(::getpid()));
        fs::create_directories(root / "tmp");
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // that follows. An unset variable is stored as an empty string, which TearDown takes as
        // the sign to unset it again.
        old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test reads it. The 400 bytes after the 16-byte header are the ones counted in the size
        // estimate below.
        std::ofstream(root / "loop.wav", std::ios::binary)
            << std::string("RIFF....WAVEdata", 16) << std::string(400, '\x01');
        std::ofstream(root / "env.wt", std::ios::binary) << "vawt" << std::string(40, '\x02');
    }
    void TearDown() override {
        if (old_tmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmp.c_str(), 1);
        fs::remove_all(root);
    }

    // Builds the payload by way of JSON, with one source in slot 1 and a window table, both
    // pointing at the files SetUp wrote. Each call makes a fresh one, as saving and estimating
    // take it by temporary.
    commands::session::SessionSavePayload payload() {
        const std::string text =
            std::string(R"({"settings":)") + kSessionSettings + R"(,"sources":[{"slot":1,"path":")" +
            (root / "loop.wav").string() +
            R"(","analysis":{"segments":[{"start":0,"end":100}],"features":[[1,2]],"points":[[0.5,-0.5]],)"
            R"("positions":[0.0],"novelty":[0.1],"rms":[0.2]},"overview":[-1,1],"overview_bins":1}],)"
            R"("window":{"window_table_path":")" +
            (root / "env.wt").string() + R"(","window_plot_frames":[]},"thumbnails":[]})";
        auto node = core::json::parse_arguments(text);
        EXPECT_TRUE(node.ok());
        auto p = core::json::from_node<commands::session::SessionSavePayload>(*node);
        EXPECT_TRUE(p.ok()) << p.error();
        return std::move(p).value();
    }

    fs::path root;
    std::string old_tmp;
};

} // namespace

TEST_F(SessionCommands, SaveLoadAndEstimate) {
    const std::string archive = (root / "s.zaz").string();
    auto saved = commands::session::save_session(archive, payload());
    ASSERT_TRUE(saved.ok()) << saved.error();

    auto loaded = commands::session::load_session(archive, globals::app_services());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->sources.size(), 1u);
    EXPECT_EQ(loaded->sources[0].slot, 1);
    EXPECT_EQ(loaded->settings.oversampling_mode, "auto");
    EXPECT_FALSE(loaded->settings.oversampling_2x);
    ASSERT_TRUE(loaded->window_table_path);
    EXPECT_TRUE(fs::exists(*loaded->window_table_path));
    // The table is unpacked to a new place but keeps its file name.
    EXPECT_EQ(fs::path(*loaded->window_table_path).filename(), "env.wt");
    const std::string json = core::json::to_json(*loaded);
    // Compares only the start of the text, which fixes settings as the first key and
    // analysis_params as the first inside it.
    EXPECT_EQ(json.rfind(R"({"settings":{"analysis_params":{"window_size":1024,)", 0), 0u);

    auto estimate = commands::session::estimate_session_archive_size(payload());
    ASSERT_TRUE(estimate.ok()) << estimate.error();
    // The estimate has to exceed the 400 audio bytes plus 32768; the exact figure is left open.
    EXPECT_GT(*estimate, 32768u + 400u);

    EXPECT_EQ(commands::session::load_session((root / "none.zaz").string(), globals::app_services()).error(),
              "Unable to open " + (root / "none.zaz").string() + ": No such file or directory (os error 2)");
}

using tests::support::call;

TEST_F(SessionCommands, ThroughTheDispatcher) {
    auto registry = std::make_shared<lib::Registry>();
    commands::session::register_commands(*registry, globals::app_services());
    lib::Dispatcher d(registry);

    const std::string payload = std::string(R"({"settings":)") + kSessionSettings +
                                R"(,"sources":[],"window":{"window_plot_frames":[]},"thumbnails":[]})";
    const std::string archive = (root / "d.zaz").string();
    auto saved = call(d, "save_session", R"({"path":")" + archive + R"(","payload":)" + payload + "}");
    ASSERT_TRUE(saved.ok) << saved.body;
    EXPECT_EQ(saved.body, "null");

    auto loaded = call(d, "load_session", R"({"path":")" + archive + R"("})");
    ASSERT_TRUE(loaded.ok) << loaded.body;
    // Parts absent from the payload are still present in the reply: the window path and thumbnail
    // as null, the lists as [].
    EXPECT_NE(
        loaded.body.find(
            R"("sources":[],"window_table_path":null,"window_thumbnail":null,"window_plot_frames":[],"thumbnails":[],"postcards":[]})"),
        std::string::npos)
        << loaded.body;

    auto estimate = call(d, "estimate_session_archive_size", R"({"payload":)" + payload + "}");
    ASSERT_TRUE(estimate.ok) << estimate.body;
    EXPECT_GT(std::stoull(estimate.body), 32768u);

    // A payload that does not read fails before any file is touched.
    auto bad = call(d, "save_session", R"({"path":")" + (root / "e.zaz").string() + R"(","payload":{"sources":[]}})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.body, "invalid args `payload` for command `save_session`: missing field `settings`");
    EXPECT_FALSE(fs::exists(root / "e.zaz"));
}

// A loaded session's folder stays while it is the current session's or a
// lease holds it (a slot playing one of its files): a later load or a new
// session (its clear_runtime_caches) lets it go, and a long run of loads
// leaves only the current session's folder.
TEST_F(SessionCommands, ReplacedSessionsLeaveOnlyTheCurrentSessionsFolder) {
    // clear_runtime_caches works on the shared state.
    if (!globals::statics::APP_HANDLE.is_set()) {
        // The handle can be set already by another suite in the same program, hence the check. The
        // static keeps the app alive after this test ends.
        static auto app = std::make_shared<globals::AppHandle>();
        app->manage(std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
        globals::statics::APP_HANDLE.set(app);
    }
    auto registry = std::make_shared<lib::Registry>();
    commands::session::register_commands(*registry, globals::app_services());
    commands::analysis::register_commands(*registry, globals::app_services());
    lib::Dispatcher d(registry);
    const std::string archive = (root / "s.zaz").string();
    ASSERT_TRUE(commands::session::save_session(archive, payload()).ok());
    const fs::path base = root / "tmp" / "tarvix-sessions";
    // Lists the unpacked session folders by their "session-" prefix. The iterator throws if the
    // base folder does not exist, so this is called only after a load has created it.
    const auto folders = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().filename().string().rfind("session-", 0) == 0) out.push_back(e.path());
        return out;
    };
    // Loads the archive and cuts the path of the first source out of the JSON reply, from the end
    // of the key to the next quote. It returns an empty string if the key is missing.
    const auto load = [&] {
        auto r = call(d, "load_session", R"({"path":")" + archive + R"("})");
        EXPECT_TRUE(r.ok) << r.body;
        const std::string key = R"("sources":[{"slot":1,"path":")";
        const std::size_t at = r.body.find(key);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + key.size();
        return r.body.substr(from, r.body.find('"', from) - from);
    };

    std::string audio;
    for (int k = 0; k < 100; ++k) audio = load();
    // The audio file lies two levels below its session folder, so two parent_path steps lead to
    // it. After 100 loads the one folder left must be that of the last load.
    ASSERT_EQ(folders(), std::vector<fs::path>{fs::path(audio).parent_path().parent_path()});
    EXPECT_TRUE(fs::exists(audio));

    // A lease taken on the current session's file keeps its folder past the next load.
    auto lease = lib::leases::lease_folder_of(audio);
    ASSERT_TRUE(lease);
    const std::string next = load();
    // The next load made its own folder current, and the lease still holds the replaced one, which
    // makes two.
    EXPECT_EQ(folders().size(), 2u);
    EXPECT_TRUE(fs::exists(audio));
    lease.reset();
    // The folder goes as soon as the last lease on it is dropped, without waiting for another
    // load.
    EXPECT_FALSE(fs::exists(fs::path(audio).parent_path().parent_path()));
    EXPECT_EQ(folders().size(), 1u);

    // A load that fails leaves the current session as it was.
    EXPECT_FALSE(call(d, "load_session", R"({"path":")" + (root / "none.zaz").string() + R"("})").ok);
    EXPECT_TRUE(fs::exists(next));

    // A new session.
    ASSERT_TRUE(call(d, "clear_runtime_caches", "{}").ok);
    // The folders are gone, but their base folder remains, or the listing itself would throw.
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(lib::leases::held_folders(), 0u);
}
