#pragma once
// GTK file choosers and message dialogs, run on the main loop while the
// calling (non-main) thread waits.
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

private:
    void* parent_;
};

} // namespace platform::dialogs
