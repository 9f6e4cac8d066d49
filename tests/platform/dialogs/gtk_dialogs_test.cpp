// The GTK file choosers as a user meets them: a real dialog on the X display,
// keys typed by xdotool (XTEST), the answer as the calling thread gets it.
#include "platform/dialogs/gtk_dialogs.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::dialogs::FileDialogOptions;
using platform::dialogs::GtkDialogs;

// The checks run from cheapest to dearest and stop at the first failure, so no shell is started
// without DISPLAY. gtk_init_check reports a display that cannot be opened as false, where gtk_init
// would end the process. A true result also means GTK is initialised, which SetUp relies on before
// it creates a window.
bool have_display_and_xdotool() {
    return std::getenv("DISPLAY") && std::system("command -v xdotool >/dev/null 2>&1") == 0 &&
           gtk_init_check(nullptr, nullptr);
}

// Waits for the visible window titled `title`, gives it the keyboard and types `keys` (xdotool key names).
int type_into(const std::string& title, const std::string& keys) {
    // xdotool reads the name as a regular expression, so the anchors keep a longer title from
    // matching. The title goes into the shell command unescaped, which is why the titles in these
    // tests are plain letters and spaces.
    const std::string cmd = "wid=$(xdotool search --sync --onlyvisible --name '^" + title +
                            "$' | head -1) && xdotool windowfocus --sync \"$wid\" && sleep 0.5 && "
                            "xdotool key --clearmodifiers " +
                            keys;
    return std::system(cmd.c_str());
}

// Runs `ask` on a thread of its own, as the command thread does, while this thread runs the main loop.
template <typename Ask>
auto answer_of(Ask ask, const std::string& title, const std::string& keys) {
    // Written on the caller thread and read here only after the join, so it needs no lock. The
    // type that ask returns must be default constructible.
    decltype(ask()) answer;
    std::thread caller([&] {
        answer = ask();
        // gtk_main_quit has to run inside the main loop's thread. If ask returns before gtk_main
        // has started, the idle source waits in the queue, so the quit is not lost.
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    int typed = -1;
    // type_into blocks until the dialog is visible, and the dialog can appear only while this
    // thread runs the loop, so the typing needs a third thread.
    std::thread typist([&] { typed = type_into(title, keys); });
    gtk_main();
    caller.join();
    typist.join();
    EXPECT_EQ(typed, 0);
    return answer;
}

class GtkFileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body does not run, but TearDown still
        // does, with parent left null.
        if (!have_display_and_xdotool()) GTEST_SKIP() << "needs an X display and xdotool";
        parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(parent), 400, 300);
        gtk_widget_show_all(parent);
    }
    void TearDown() override {
        if (parent) gtk_widget_destroy(parent);
    }
    GtkWidget* parent = nullptr;
    tests::support::TempDir dir;
};

TEST_F(GtkFileDialogs, EnterInTheSaveDialogConfirmsTheSuggestedName) {
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Save Session Test";
    options.filters = {{"Session", {"zaz"}}};
    options.default_path = dir.file("take one.zaz");
    const auto answer = answer_of([&] { return dialogs.save(options); }, options.title, "Return");
    EXPECT_EQ(answer, std::optional<std::string>(dir.file("take one.zaz")));
}

TEST_F(GtkFileDialogs, EnterAfterTypingANameSavesUnderIt) {
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Save Typed Test";
    options.default_path = dir.file("first.zaz");
    // ctrl+a selects the suggested text so that the typed name replaces it; "period" is the key
    // name for the dot. The answer is new.zaz in the folder of first.zaz.
    const auto answer =
        answer_of([&] { return dialogs.save(options); }, options.title, "ctrl+a n e w period z a z Return");
    EXPECT_EQ(answer, std::optional<std::string>(dir.file("new.zaz")));
}

// As the session save opens it: a filter, no suggested name, the current folder.
TEST_F(GtkFileDialogs, EnterSavesANameTypedIntoAnEmptySaveDialog) {
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Save Session Empty Test";
    options.filters = {{"Tarvix Session (~2 KB)", {"zaz"}}};
    // A folder instead of a file path: the name box starts empty, so the typed keys make up the
    // whole name.
    options.default_path = dir.path();
    const auto answer = answer_of([&] { return dialogs.save(options); }, options.title, "a b c period z a z Return");
    EXPECT_EQ(answer, std::optional<std::string>(dir.file("abc.zaz")));
}

TEST_F(GtkFileDialogs, EscapeCancelsTheSaveDialog) {
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Save Cancel Test";
    options.default_path = dir.file("kept.zaz");
    EXPECT_EQ(answer_of([&] { return dialogs.save(options); }, options.title, "Escape"), std::nullopt);
}

TEST_F(GtkFileDialogs, EnterInTheOpenDialogOpensTheSuggestedFile) {
    const std::string file = dir.file("source.wav");
    // Creates an empty file and closes it at once, so that the suggested path names something that
    // exists.
    std::fclose(std::fopen(file.c_str(), "w"));
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Open Source Test";
    options.filters = {{"Audio", {"wav"}}};
    options.default_path = file;
    const auto answer = answer_of([&] { return dialogs.open(options); }, options.title, "Return");
    // The open dialog answers with a list even when one file was chosen, unlike save, which
    // answers with a single path.
    EXPECT_EQ(answer, std::optional<std::vector<std::string>>({file}));
}

TEST_F(GtkFileDialogs, EscapeCancelsTheOpenDialog) {
    GtkDialogs dialogs(parent);
    FileDialogOptions options;
    options.title = "Open Cancel Test";
    options.default_path = dir.path();
    EXPECT_EQ(answer_of([&] { return dialogs.open(options); }, options.title, "Escape"), std::nullopt);
}

} // namespace
