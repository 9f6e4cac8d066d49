/*
 * Checks the settings store on real files in a temporary folder. A test opens a Stores on that
 * folder and loads a file by its relative name, which yields an error text and a rid; get turns a
 * nonzero rid into the store, whose save returns an empty string on success. Many cases put the
 * folder in an awkward state first, such as broken JSON, a missing write bit, a link or a
 * directory in the file's place, then check both the returned error and what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings/store.hpp"
#include "tests/support/unprivileged.hpp"

namespace platform::settings {
namespace {

namespace fs = std::filesystem;

// The folder's name joins the process id and the test's name, so tests running in parallel
// processes do not see each other's files.
class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvix-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused: leftovers of a killed run would otherwise be loaded as this
        // test's settings.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // A folder left without its write bit would keep its entries from being removed. The
        // error_code overloads keep a failure here from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(SettingsFolder, SavedValuesSurviveReopening) {
    {
        // This scope ends the first Stores, so the values checked below must come from the file.
        Stores stores(dir_);
        auto opened = stores.load("settings.json");
        ASSERT_EQ(opened.error, "");
        auto store = stores.get(opened.rid);
        store->set("zoom", 1.25);
        store->set("recent", {"a.wav", "b.wav"});
        store->set("gone", true);
        EXPECT_TRUE(store->erase("gone"));
        EXPECT_FALSE(store->erase("gone"));
        ASSERT_EQ(store->save(), "");
        EXPECT_EQ(stores.load("settings.json").rid, opened.rid); // same store while open
    }
    Stores again(dir_);
    auto store = again.get(again.load("settings.json").rid);
    EXPECT_EQ(store->get("zoom"), nlohmann::json(1.25));
    EXPECT_EQ(store->get("recent"), nlohmann::json({"a.wav", "b.wav"}));
    EXPECT_FALSE(store->has("gone"));
    EXPECT_EQ(store->length(), 2u);
    // Entries are expected in key order: "recent" comes before "zoom" although "zoom" was set
    // first.
    EXPECT_EQ(store->entries(), nlohmann::json::parse(R"([["recent",["a.wav","b.wav"]],["zoom",1.25]])"));
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "settings.json");
}

TEST_F(SettingsFolder, CorruptFileIsKeptAsideNotOverwritten) {
    {
        std::ofstream(dir_ / "settings.json") << "{\"zoom\": 1.2,"; // truncated
    }
    Stores stores(dir_);
    auto opened = stores.load("settings.json");
    EXPECT_NE(opened.error.find("not a JSON object"), std::string::npos);
    // A corrupt file gives both an error and a usable, empty store. Saving is allowed because the
    // broken text has been put aside first.
    ASSERT_NE(opened.rid, 0u);
    auto store = stores.get(opened.rid);
    EXPECT_EQ(store->length(), 0u);
    store->set("k", 1);
    ASSERT_EQ(store->save(), "");
    EXPECT_EQ(read(dir_ / "settings.json.corrupt"), "{\"zoom\": 1.2,");
}

TEST_F(SettingsFolder, SecondCorruptFileDoesNotReplaceTheFirstCopy) {
    for (const char* text : {"first broken", "second broken"}) {
        std::ofstream(dir_ / "settings.json") << text;
        // A new Stores on each pass makes load read the newly broken file instead of returning a
        // store already open.
        Stores stores(dir_);
        auto store = stores.get(stores.load("settings.json").rid);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->length(), 0u);
    }
    EXPECT_EQ(read(dir_ / "settings.json.corrupt"), "first broken");
    EXPECT_EQ(read(dir_ / "settings.json.corrupt.1"), "second broken");
}

// Folder modes bind only a user who is not root: these run as one.
TEST_F(SettingsFolder, CorruptFileThatCannotBeMovedIsNeverSavedOver) {
    std::ofstream(dir_ / "settings.json") << "{broken";
    tests::support::hand_to_unprivileged(dir_);
    tests::support::run_unprivileged([&] {
        // Without the write bit the file can still be read but not renamed, so the copy aside
        // fails.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        Stores stores(dir_);
        auto opened = stores.load("settings.json");
        // Writing is possible again before save is called, so its failure can only come from the
        // store's own refusal, not from the folder's mode.
        fs::permissions(dir_, fs::perms::owner_all);
        auto store = stores.get(opened.rid);
        ASSERT_NE(store, nullptr);
        EXPECT_NE(opened.error, "");
        store->set("k", 1);
        EXPECT_NE(store->save(), "");
        EXPECT_EQ(read(dir_ / "settings.json"), "{broken");
    });
}

TEST_F(SettingsFolder, FailedWriteKeepsTheOldFile) {
    tests::support::hand_to_unprivileged(dir_);
    tests::support::run_unprivileged([&] {
        Stores stores(dir_);
        auto store = stores.get(stores.load("s.json").rid);
        store->set("v", 1);
        ASSERT_EQ(store->save(), "");
        // The first save has succeeded; from here on no entry can be created or renamed in the
        // folder.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        store->set("v", 2);
        EXPECT_EQ(store->save(), "failed to write " + (dir_ / "s.json").string() + ": Permission denied (os error 13)");
        fs::permissions(dir_, fs::perms::owner_all);
        EXPECT_EQ(nlohmann::json::parse(read(dir_ / "s.json"))["v"], 1);
        // Nothing half-written is left beside it.
        for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "s.json");
    });
}

TEST_F(SettingsFolder, LinkedFileIsWrittenThroughWithTheMasksMode) {
    fs::create_directories(dir_ / "dotfiles");
    std::ofstream(dir_ / "dotfiles" / "settings.json") << "{}";
    fs::create_symlink("dotfiles/settings.json", dir_ / "settings.json");
    const mode_t old = ::umask(027);
    Stores stores(dir_);
    auto store = stores.get(stores.load("settings.json").rid);
    store->set("zoom", 2);
    // The mask belongs to the whole process, so the result is kept and asserted only after the
    // mask is restored; a failed ASSERT returns at once.
    const std::string error = store->save();
    ::umask(old);
    ASSERT_EQ(error, "");
    // Renaming a new file onto the link's own path would have replaced the link with a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.json"));
    EXPECT_EQ(nlohmann::json::parse(read(dir_ / "dotfiles" / "settings.json"))["zoom"], 2);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "dotfiles" / "settings.json").c_str(), &st), 0);
    // 0666 without the bits of mask 027 leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsFolder, UnreadableFileIsNeverReplaced) {
    // A directory that is not empty stands where the file should be: it cannot be read as JSON,
    // nor replaced by renaming a file onto it.
    fs::create_directories(dir_ / "taken.json" / "inside");
    Stores stores(dir_);
    auto store = stores.get(stores.load("taken.json").rid);
    store->set("v", 1);
    EXPECT_NE(store->save(), "");
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.json" / "inside"));
    std::size_t entries = 0;
    // Counts everything except the directory itself, so a leftover temporary file or a copy set
    // aside would show.
    for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename() == "taken.json" ? 0 : 1;
    EXPECT_EQ(entries, 0u);
}

TEST_F(SettingsFolder, NamesMustStayInsideTheFolder) {
    Stores stores(dir_);
    // "a/../../x.json" enters a, returns to the folder and then leaves it. "./x.json" would stay
    // inside but is refused as well.
    for (const char* bad : {"", "/etc/passwd", "../x.json", "a/../../x.json", "./x.json"}) {
        auto opened = stores.load(bad);
        EXPECT_EQ(opened.rid, 0u) << bad;
        EXPECT_NE(opened.error, "") << bad;
    }
    // Neither the subfolder nor the file exists yet; a missing file still opens a store.
    EXPECT_NE(stores.load("sub/x.json").rid, 0u);
}

TEST_F(SettingsFolder, ClosedStoreIsForgotten) {
    Stores stores(dir_);
    auto rid = stores.load("a.json").rid;
    EXPECT_TRUE(stores.close(rid));
    EXPECT_EQ(stores.get(rid), nullptr);
    EXPECT_FALSE(stores.find("a.json").has_value());
    // A second close of the same rid reports false instead of failing.
    EXPECT_FALSE(stores.close(rid));
}

} // namespace
} // namespace platform::settings
