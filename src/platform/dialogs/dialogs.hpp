#pragma once
// File and message dialogs. Calls block the calling thread until the user
// answers; they are never made on the thread that runs the dialog itself.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::dialogs {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" for any
};

struct FileDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::string default_path; // folder, or a file name to suggest
};

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    std::string ok_label;     // empty: the platform's "OK" / "Yes"
    std::string cancel_label; // empty: the platform's "Cancel" / "No"
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Chosen paths; nothing when cancelled.
    virtual std::optional<std::vector<std::string>> open(const FileDialogOptions& options) = 0;
    virtual std::optional<std::string> save(const FileDialogOptions& options) = 0;
    // True for the confirming button.
    virtual bool ask(const MessageOptions& options) = 0;
    virtual void message(const MessageOptions& options) = 0;
};

// Dialogs whose answers a test queues in advance. With no answer queued, file
// dialogs are cancelled and questions answered "no".
class ScriptedDialogs final : public Dialogs {
public:
    struct Answer {
        std::optional<std::vector<std::string>> paths; // open/save (first path); nothing = cancel
        bool confirm = false;                          // ask
    };
    void queue(Answer answer);
    // What the dialogs were asked, in order ("open: <title>", "ask: <message>", ...).
    std::vector<std::string> requests() const;

    std::optional<std::vector<std::string>> open(const FileDialogOptions& options) override;
    std::optional<std::string> save(const FileDialogOptions& options) override;
    bool ask(const MessageOptions& options) override;
    void message(const MessageOptions& options) override;

private:
    Answer next(std::string request);
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<std::string> requests_;
};

} // namespace platform::dialogs
