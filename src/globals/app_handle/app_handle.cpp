/*
 * Three mutexes divide the handle's shared data: one for the state registry, one for the sinks and
 * the main-thread runner, one for the task count. Sending an event or a main-thread task copies
 * what it needs under the lock and calls out after releasing it, so the called code may use the
 * handle again. Background work holds a token from track_task, and wait_for_tasks sleeps until the
 * last one is gone. Tokens keep a plain pointer, so the handle must outlive them.
 */
#include "globals/app_handle/app_handle.hpp"

#include <system_error>

namespace globals {

AppHandle::AppHandle(std::filesystem::path resource_dir) : resource_dir_(std::move(resource_dir)) {}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

void AppHandle::add_sink(std::shared_ptr<EventSink> sink) {
    if (!sink) return;
    std::lock_guard lock(sink_mutex_);
    sinks_.push_back(std::move(sink));
}

bool AppHandle::valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    for (char c : event) {
        // Plain ASCII ranges, independent of the locale: the bytes of an accented UTF-8 letter are
        // refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool AppHandle::emit(std::string_view event, std::string payload_json) const {
    if (!valid_event_name(event)) return false;
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
        std::lock_guard lock(sink_mutex_);
        sinks = sinks_;
    }
    for (std::size_t k = 0; k < sinks.size(); ++k) {
        // The last sink takes the payload by move; with three sinks, the first two get copies.
        if (k + 1 == sinks.size())
            sinks[k]->emit(event, std::move(payload_json));
        else
            sinks[k]->emit(event, payload_json);
    }
    return !sinks.empty();
}

void AppHandle::set_main_thread_runner(MainThreadRunner runner) {
    std::lock_guard lock(sink_mutex_);
    main_runner_ = std::move(runner);
}

core::Result<void> AppHandle::run_on_main_thread(std::function<void()> task) const {
    MainThreadRunner runner;
    {
        std::lock_guard lock(sink_mutex_);
        runner = main_runner_;
    }
    if (!runner) {
        task();
        return {};
    }
    if (!runner(std::move(task))) return core::err("the event loop no longer accepts tasks");
    return {};
}

core::Result<std::filesystem::path> AppHandle::resolve_resource(const std::filesystem::path& relative) const {
    if (resource_dir_.empty()) return core::err("unable to determine the resource folder");
    return resource_dir_ / relative;
}

// Clearing the source makes each counted task be released once, by whichever token holds it last.
AppHandle::TaskToken::TaskToken(TaskToken&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }

AppHandle::TaskToken& AppHandle::TaskToken::operator=(TaskToken&& o) noexcept {
    if (this != &o) {
        // The task held so far is given up before the other is taken over. Without the self-check,
        // a self-move would release the task and lose it.
        if (owner_) owner_->release_task();
        owner_ = o.owner_;
        o.owner_ = nullptr;
    }
    return *this;
}

AppHandle::TaskToken::~TaskToken() {
    if (owner_) owner_->release_task();
}

AppHandle::TaskToken AppHandle::track_task() const {
    std::lock_guard lock(task_mutex_);
    ++tasks_;
    return TaskToken(this);
}

void AppHandle::release_task() const {
    std::lock_guard lock(task_mutex_);
    // Only the drop to zero wakes the waiters: from 2, the first release leaves 1 and notifies
    // nobody.
    if (--tasks_ == 0) task_cv_.notify_all();
}

void AppHandle::wait_for_tasks() const {
    std::unique_lock lock(task_mutex_);
    task_cv_.wait(lock, [&] { return tasks_ == 0; });
}

std::filesystem::path default_resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path("resources");
    auto dir = exe.parent_path();
    if (std::filesystem::is_directory(dir / "resources", ec)) return dir / "resources";
    // For an executable in /usr/bin this gives /usr/share/tarvix.
    return dir.parent_path() / "share" / "tarvix";
}

} // namespace globals
