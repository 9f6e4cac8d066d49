#pragma once
// The page's alert() and confirm() boxes as the desktop's message dialogs:
// same message, an OK button (and Cancel for a question), the answer handed
// back to the page. Other script dialogs keep WebKit's own.
#include <string>

#include "platform/dialogs/gtk_dialogs.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace platform::shell {

// Main thread. `dialogs` must outlive `view`; `title` names the dialogs.
void answer_script_dialogs(WebKitWebView* view, dialogs::GtkDialogs& dialogs, std::string title);

} // namespace platform::shell
