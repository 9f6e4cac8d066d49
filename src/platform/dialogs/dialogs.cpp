/*
 * Plays queued answers back first in, first out: open, save, ask and message each go through
 * next(), which records the request and takes one answer under the same lock.
 */
#include "platform/dialogs/dialogs.hpp"

namespace platform::dialogs {

void ScriptedDialogs::queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<std::string> ScriptedDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedDialogs::Answer ScriptedDialogs::next(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    Answer a{std::nullopt, false};
    if (!answers_.empty()) {
        a = std::move(answers_.front());
        answers_.pop_front();
    }
    return a;
}

std::optional<std::vector<std::string>> ScriptedDialogs::open(const FileDialogOptions& options) {
    auto a = next("open: " + options.title);
    // A single-choice dialog gives at most one path: a queued {a, b} comes back as {a}.
    if (a.paths && !options.multiple && a.paths->size() > 1) a.paths->resize(1);
    return a.paths;
}

std::optional<std::string> ScriptedDialogs::save(const FileDialogOptions& options) {
    auto a = next("save: " + options.title);
    if (!a.paths || a.paths->empty()) return std::nullopt;
    return a.paths->front();
}

bool ScriptedDialogs::ask(const MessageOptions& options) { return next("ask: " + options.message).confirm; }

// The answer is dropped but still leaves the queue, so one queued for a later question is used up
// by a message shown before it.
void ScriptedDialogs::message(const MessageOptions& options) { next("message: " + options.message); }

} // namespace platform::dialogs
