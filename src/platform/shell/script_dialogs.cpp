/*
 * Answers the page's alert and confirm boxes through GtkDialogs. The signal handler takes a
 * reference on the WebKit dialog, shows the message and returns; the callback later records the
 * answer, closes the dialog and drops that reference.
 */
#include "platform/shell/script_dialogs.hpp"

#include <webkit2/webkit2.h>

namespace platform::shell {

namespace {

struct Answerer {
    dialogs::GtkDialogs* dialogs;
    std::string title;
};

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE leaves the other types to WebKit; TRUE at the end tells it the dialog is handled.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const auto* answerer = static_cast<const Answerer*>(data);
    dialogs::MessageOptions options;
    options.title = answerer->title;
    options.message = webkit_script_dialog_get_message(dialog);
    const bool question = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // Answered once the user closes it; the page waits until then.
    webkit_script_dialog_ref(dialog);
    answerer->dialogs->show(options, question, [dialog, question](bool confirmed) {
        // Only a confirm dialog has an answer to set, and it must be set before closing, which
        // lets the page go on.
        if (question) webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    });
    return TRUE;
}

} // namespace

void answer_script_dialogs(WebKitWebView* view, dialogs::GtkDialogs& dialogs, std::string title) {
    // The connection owns the Answerer and deletes it when the handler is disconnected.
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), new Answerer{&dialogs, std::move(title)},
        [](gpointer data, GClosure*) { delete static_cast<Answerer*>(data); }, GConnectFlags{});
}

} // namespace platform::shell
