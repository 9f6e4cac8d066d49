#pragma once
// GTK file choosers and message dialogs, run on the main loop while the
// calling (non-main) thread waits.
#include <functional>

#include "platform/dialogs/dialogs.hpp"

namespace platform::dialogs {

class GtkDialogs final : public Dialogs {
public:
    // `parent_window` is the GtkWindow the dialogs are modal for (may be null).
    explicit GtkDialogs(void* parent_window) : parent_(parent_window) {}
    std::optional<std::vector<std::string>> open(const FileDialogOptions& options) override;
    std::optional<std::string> save(const FileDialogOptions& options) override;
    bool ask(const MessageOptions& options) override;
    void message(const MessageOptions& options) override;

    // Main thread: shows the message dialog of ask() (`question`) or of
    // message() and returns at once; `answered` runs on the main thread when
    // it closes, with true for the confirming button.
    void show(const MessageOptions& options, bool question, std::function<void(bool)> answered);

private:
    void* parent_;
};

} // namespace platform::dialogs
