/*
 * Tests the menu as data and as behaviour. The model tests flatten the bar into text lines and
 * compare them with the expected menus and GTK accelerators. The event tests pass item ids to
 * handle_app_menu_event with a FakeHost, which records what the handler asks for instead of doing
 * it. The manual tests lay out folders on disk, or use those of the build, to see which copy of
 * the PDF is chosen.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app_menu/menu.hpp"

namespace app_menu {
namespace {

namespace fs = std::filesystem;

// Stands in for the running application: each request is stored in a list that the tests read
// afterwards. Nothing is reset between events, so tests that count requests use a fresh host for
// each case.
class FakeHost final : public MenuHost {
public:
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<int> exits;
    std::vector<std::string> opened;
    // Returned by open_path; empty means that opening succeeded.
    std::string open_error;
    ManualLocations where;
    std::ostringstream err;

    void emit(std::string_view e, std::string p) override { events.emplace_back(std::string(e), std::move(p)); }
    void exit(int code) override { exits.push_back(code); }
    std::string open_path(const std::string& p) override {
        opened.push_back(p);
        return open_error;
    }
    ManualLocations manual_locations() override { return where; }
    std::ostream& error_stream() override { return err; }
};

TEST(MenuModel, BarHasTheMenusItemsAndAcceleratorsInOrder) {
    // One line per item, as menu/label/id/accelerator, with "-" as the label of a separator.
    // Comparing the whole list catches a changed order as well as a missing item.
    const auto& bar = menu_bar();
    std::vector<std::string> lines;
    for (const Menu& m : bar)
        for (const MenuItem& i : m.items)
            lines.push_back(m.label + "/" + (i.kind == ItemKind::Separator ? "-" : i.label) + "/" + i.id + "/" +
                            gtk_accelerator(i.accelerator));
    const std::vector<std::string> expected = {
        "VQM Tarvix/About VQM Tarvix//",
        "VQM Tarvix/-//",
        "VQM Tarvix/Quit VQM Tarvix/Quit/<Control>q",
        "File/New/NewSession/<Control>n",
        "File/-//",
        "File/Open Session/Load/<Control>o",
        "File/Save Session/Save/<Control>s",
        "Actions/Check for Updates/UpdateCheck/",
        "View/Zoom In/ViewFontSizeUp/<Control>equal",
        "View/Zoom Out/ViewFontSizeDown/<Control>minus",
        "View/-//",
        "View/Reset Zoom/ViewZoomReset/<Control>0",
        "Help/User Manual\u2026/OpenUserManualApp/",
        "Help/Restart Onboarding Tour/RestartOnboardingTour/",
    };
    EXPECT_EQ(lines, expected);
}

TEST(MenuModel, AcceleratorTranslation) {
    EXPECT_EQ(gtk_accelerator("Cmd+Shift+S"), "<Control><Shift>s");
    // The last "+" is the key itself and the one before it the separator, which gives "plus".
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl++"), "<Control>plus");
    EXPECT_EQ(gtk_accelerator(""), "");
    // A key without a modifier gives no accelerator, and neither does an unknown modifier in the
    // next line.
    EXPECT_EQ(gtk_accelerator("Q"), "");
    EXPECT_EQ(gtk_accelerator("Hyper+Q"), "");
}

TEST(MenuEvents, EachIdSendsItsEventWithPayloadTrue) {
    // Some of these ids, such as NewSessionKeepSources and SimulateUpdate, are absent from the bar
    // tested above, yet the handler still answers them.
    const std::pair<const char*, const char*> cases[] = {
        {"Load", "load-session"},
        {"Save", "save-session"},
        {"NewSession", "new-session"},
        {"NewSessionKeepSources", "new-session-keep-sources"},
        {"UpdateCheck", "update-check"},
        {"SimulateUpdate", "simulate-update"},
        {"RealUpdateDryRun", "real-update-dry-run"},
        {"ViewFontSizeUp", "view-font-size-up"},
        {"ViewFontSizeDown", "view-font-size-down"},
        {"ViewZoomReset", "view-zoom-reset"},
        {"RestartOnboardingTour", "restart-onboarding-tour"},
    };
    for (const auto& [id, event] : cases) {
        FakeHost host;
        handle_app_menu_event(host, id);
        ASSERT_EQ(host.events.size(), 1u) << id;
        EXPECT_EQ(host.events[0].first, event);
        EXPECT_EQ(host.events[0].second, "true");
        EXPECT_TRUE(host.exits.empty());
        EXPECT_TRUE(host.opened.empty());
        EXPECT_EQ(host.err.str(), "");
    }
}

TEST(MenuEvents, QuitExitsWithZeroAndUnknownIdsDoNothing) {
    FakeHost host;
    handle_app_menu_event(host, "Quit");
    EXPECT_EQ(host.exits, std::vector<int>{0});
    FakeHost other;
    // Ids match exactly, so another case or a trailing space is enough to make one unknown.
    for (const char* id : {"", "quit", "load", "Load ", "About"}) handle_app_menu_event(other, id);
    EXPECT_TRUE(other.events.empty());
    EXPECT_TRUE(other.exits.empty());
}

class ManualFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("tarvix-manual-" + std::to_string(::getpid()));
        // Clears what an earlier run or an earlier case left, which is what makes SetUp callable
        // more than once.
        fs::remove_all(root_);
        for (const char* d : {"res/docs", "app/bin/docs", "app/docs", "cwd/docs"}) fs::create_directories(root_ / d);
        host_.where = {root_ / "res", root_ / "app/bin", root_ / "cwd"};
    }
    void TearDown() override { fs::remove_all(root_); }
    void touch(const char* rel) { std::ofstream(root_ / rel) << "%PDF"; }
    fs::path root_;
    FakeHost host_;
};

TEST_F(ManualFolders, FirstExistingCandidateWins) {
    struct Case {
        std::vector<const char*> present;
        const char* expected;
    };
    // Each case but the last holds two copies, so the expected one wins by rank and not because it
    // is alone. The order is resource folder, program folder, the program folder's parent, then
    // working folder, with docs/ before the folder itself in the resources.
    const Case cases[] = {
        {{"res/docs/TarvixUserManualLatest.pdf", "app/bin/docs/TarvixUserManualLatest.pdf"},
         "res/docs/TarvixUserManualLatest.pdf"},
        {{"res/TarvixUserManualLatest.pdf", "app/bin/docs/TarvixUserManualLatest.pdf"},
         "res/TarvixUserManualLatest.pdf"},
        {{"app/bin/docs/TarvixUserManualLatest.pdf", "cwd/docs/TarvixUserManualLatest.pdf"},
         "app/bin/docs/TarvixUserManualLatest.pdf"},
        {{"app/docs/TarvixUserManualLatest.pdf", "cwd/docs/TarvixUserManualLatest.pdf"},
         "app/bin/../docs/TarvixUserManualLatest.pdf"},
        {{"cwd/docs/TarvixUserManualLatest.pdf"}, "cwd/docs/TarvixUserManualLatest.pdf"},
    };
    for (const Case& c : cases) {
        // The framework calls this once per test, not per case. Without the repeat, files from the
        // first case would win in all later ones.
        SetUp();
        for (const char* p : c.present) touch(p);
        FakeHost host;
        host.where = host_.where;
        handle_app_menu_event(host, "OpenUserManualApp");
        ASSERT_EQ(host.opened.size(), 1u) << c.expected;
        // Compared as text, so the "app/bin/../docs" candidate has to keep its ".." and not be
        // normalised.
        EXPECT_EQ(host.opened[0], (root_ / c.expected).string());
        EXPECT_EQ(host.err.str(), "");
        EXPECT_TRUE(host.events.empty());
    }
}

TEST_F(ManualFolders, MissingOrUnopenableManualOnlyWritesALine) {
    // This id asks for the manual just as "OpenUserManualApp" does below. SetUp creates the
    // folders but no PDF, so no candidate exists.
    handle_app_menu_event(host_, "OpenUserManual");
    EXPECT_EQ(host_.err.str(), "user manual not found in expected resource locations\n");
    EXPECT_TRUE(host_.opened.empty());

    touch("cwd/docs/TarvixUserManualLatest.pdf");
    FakeHost failing;
    // Uses the same folders with a host that refuses to open. The path and the host's own reason
    // have to appear in the line written.
    failing.where = host_.where;
    failing.open_error = "no application";
    handle_app_menu_event(failing, "OpenUserManualApp");
    EXPECT_EQ(failing.err.str(), "failed to open user manual at " +
                                     (root_ / "cwd/docs/TarvixUserManualLatest.pdf").string() + ": no application\n");
    EXPECT_TRUE(failing.events.empty());
}

// The build prints the manual into the resource folder's docs/ and into docs/
// beside the executable: Help finds the first, and the second when the
// program runs without its resource folder.
TEST(BuiltManual, HelpOpensThePrintedManualThroughTheOpener) {
    const fs::path build = TARVIX_BUILD_DIR;
    const fs::path elsewhere = fs::temp_directory_path();
    struct Case {
        ManualLocations where;
        fs::path expected;
    };
    // The second case leaves the resource folder unknown, so the copy beside the executable must
    // be found. The working folder is set elsewhere to keep it from supplying the expected path.
    const Case cases[] = {
        {{build / "resources", build, elsewhere}, build / "resources/docs/TarvixUserManualLatest.pdf"},
        {{std::nullopt, build, elsewhere}, build / "docs/TarvixUserManualLatest.pdf"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.where = c.where;
        handle_app_menu_event(host, "OpenUserManualApp");
        EXPECT_EQ(host.err.str(), "");
        ASSERT_EQ(host.opened, std::vector<std::string>{c.expected.string()});
        std::ifstream in(c.expected, std::ios::binary);
        // Starts as five zero bytes, so an unreadable or shorter file fails the comparison.
        std::string head(5, '\0');
        in.read(head.data(), 5);
        EXPECT_EQ(head, "%PDF-") << c.expected;
        // More than 102400 bytes, which a PDF holding only a little text would hardly reach.
        EXPECT_GT(fs::file_size(c.expected), 100u * 1024u) << "a manual with its pictures";
        EXPECT_TRUE(host.events.empty());
    }
}

// With two bases unset, only the working folder's docs/ is left. The candidate is listed without
// the file having to exist, as the existence test happens later.
TEST(ManualCandidates, UnknownBasesAreSkipped) {
    ManualLocations where;
    where.working_folder = "/w";
    EXPECT_EQ(manual_candidates(where), std::vector<fs::path>{"/w/docs/TarvixUserManualLatest.pdf"});
}

} // namespace
} // namespace app_menu
