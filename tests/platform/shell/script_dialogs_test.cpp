// A page's alert() and confirm() in a real web view on the X display: each
// opens the desktop's message dialog titled with the program's name and the
// page's message, keys typed by xdotool (XTEST) close it, and the answer is
// what the page's script gets back.
#include "platform/shell/script_dialogs.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests are skipped when this is false. gtk_init_check comes last and reports failure, where
// gtk_init would end the process; it must succeed before a widget is made.
bool have_display_and_xdotool() {
    return std::getenv("DISPLAY") && std::system("command -v xdotool >/dev/null 2>&1") == 0 &&
           gtk_init_check(nullptr, nullptr);
}

// Runs the main loop until `done` holds or `seconds` pass; true when it holds.
bool spin_until(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // FALSE makes the iteration return at once when nothing is pending, so the deadline is
        // still checked; the short sleep keeps the loop from using a whole core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Only a mapped dialog counts, so one that is hidden but not yet destroyed is taken as closed.
// Returns null when there is none.
GtkWidget* open_message_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    // The list is the caller's to free, but the windows in it carry no reference of their own.
    g_list_free(windows);
    return found;
}

// The labels of the dialog's Cancel and OK buttons, those it has.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    // The fixed order, Cancel before OK, is the one Case::buttons is written in, however the
    // dialog lays them out. An alert has no Cancel, so it yields one label.
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK})
        if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
    return labels;
}

struct Case {
    const char* name;
    const char* script; // its result becomes the page's title
    const char* message;
    // A key name as xdotool takes it.
    const char* key;
    // Labels as GTK stores them, with the underscore that marks the mnemonic.
    std::vector<std::string> buttons;
    // What the script's result becomes when JavaScript joins it to a string.
    const char* answer;
};

class ScriptDialogs : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!have_display_and_xdotool()) GTEST_SKIP() << "needs an X display and xdotool";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // The window takes over the view's floating reference, so destroying the window in
        // TearDown releases the view too.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        dialogs = std::make_unique<platform::dialogs::GtkDialogs>(window);
        platform::shell::answer_script_dialogs(view, *dialogs, std::string(platform::shell::kProgramName));
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp as well, when no window was made.
        if (window) gtk_widget_destroy(window);
        spin_until([] { return false; }, 0);
    }
    // The title is null until the page sets one; that reads as empty, meaning no answer yet.
    std::string page_title() const {
        const char* t = webkit_web_view_get_title(view);
        return t ? t : "";
    }
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<platform::dialogs::GtkDialogs> dialogs;
};

TEST_P(ScriptDialogs, OpensTheDesktopsMessageDialogAndHandsTheAnswerToThePage) {
    const Case& c = GetParam();
    // The title carries the answer out of the page. The assignment waits for the script's value,
    // so the title stays empty while the dialog is open; confirming gives "answer: true".
    const std::string html = std::string("<html><body><script>setTimeout(() => { document.title = 'answer: ' + ") +
                             c.script + "; }, 0);</script></body></html>";
    // Loading only starts here; the page runs while spin_until turns the main loop.
    webkit_web_view_load_html(view, html.c_str(), "tarvix://localhost/");

    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = open_message_dialog()) != nullptr; }, 60))
        << "no message dialog opened";
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string("Tarvix"));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    gchar* text = nullptr;
    // g_object_get hands over a copy of the text, freed below.
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), c.message);
    g_free(text);
    EXPECT_EQ(button_labels(dialog), c.buttons);
    EXPECT_EQ(page_title(), "") << "the page went on before the dialog was answered";

    // Typed from a thread of its own while this one runs the main loop.
    int typed = -1;
    // std::system blocks until xdotool ends, and xdotool waits for a window that GTK can only show
    // and focus while the main loop runs.
    std::thread typist([&] {
        const std::string keys =
            "wid=$(xdotool search --sync --onlyvisible --name '^Tarvix$' | head -1) && "
            "xdotool windowfocus --sync \"$wid\" && sleep 0.3 && xdotool key --clearmodifiers " +
            std::string(c.key);
        typed = std::system(keys.c_str());
    });
    const bool answered = spin_until([&] { return !page_title().empty(); }, 30);
    // Joined before any ASSERT can return, since destroying a joinable thread ends the process.
    // The join also makes typed readable here without a lock.
    typist.join();
    EXPECT_EQ(typed, 0);
    ASSERT_TRUE(answered) << "the page got no answer";
    EXPECT_EQ(page_title(), std::string("answer: ") + c.answer);
    EXPECT_EQ(open_message_dialog(), nullptr);
}

const Case kCases[] = {
    {"ConfirmOk", "confirm('Unload source 2?')", "Unload source 2?", "Return", {"_Cancel", "_OK"}, "true"},
    {"ConfirmCancel", "confirm('Unload source 2?')", "Unload source 2?", "Escape", {"_Cancel", "_OK"}, "false"},
    {"Alert", "String(alert('Recording saved.'))", "Recording saved.", "Return", {"_OK"}, "undefined"},
};

// GoogleTest finds this through Case's namespace and prints the name in place of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The name becomes part of the test's name, so each case needs a unique one without spaces.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AlertAndConfirm, ScriptDialogs, ::testing::ValuesIn(kCases), case_name);

} // namespace
