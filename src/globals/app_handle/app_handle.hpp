#pragma once
// The application handle: what the shell gives every part of the back end.
// It holds the managed state registry (one shared object per type, each
// usually a Managed<T> behind its own mutex), the event emitter over the
// transports' sinks, the main-thread runner, the resource folder, and a count
// of background tasks (progress forwarders and the like) that a command-line
// run waits for.
#include "core/result.hpp"
#include "globals/app_handle/event_sink.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace globals {

// Managed state behind one mutex.
template <class T>
struct Managed {
    template <class... A>
    explicit Managed(A&&... a) : value(std::forward<A>(a)...) {}
    std::mutex mutex;
    T value;
};

class AppHandle {
public:
    explicit AppHandle(std::filesystem::path resource_dir = {});
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    // Registers `state` as the managed object of type T. Returns false (and
    // keeps the first) when one of that type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return manage_erased(std::type_index(typeid(T)), std::move(state));
    }
    // The managed object of type T, or nullptr when none was registered.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
    }

    // Transports add their sink once; events go to every sink.
    void add_sink(std::shared_ptr<EventSink> sink);
    // Sends one event (payload as JSON text) to every window of the
    // interface. Returns false, sending nothing, for an invalid name (empty,
    // or a character other than letters, digits, '-', '/', ':', '_') or when
    // no transport is attached. Callers that only inform may ignore it.
    bool emit(std::string_view event, std::string payload_json) const;
    static bool valid_event_name(std::string_view event);

    // Runs a task on the shell's main (event-loop) thread. The runner gets
    // the task and returns false when the loop no longer accepts tasks; it
    // runs the task at once when called on the main thread. Without a runner
    // (no event loop, as in the command-line tool) the task runs at once on
    // the calling thread.
    using MainThreadRunner = std::function<bool(std::function<void()>)>;
    void set_main_thread_runner(MainThreadRunner runner);
    core::Result<void> run_on_main_thread(std::function<void()> task) const;

    const std::filesystem::path& resource_dir() const { return resource_dir_; }
    // `relative` joined to the resource folder; fails when the folder is
    // unknown.
    core::Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

    // A background task that should finish before a command-line run exits
    // holds a token for its lifetime.
    class TaskToken {
    public:
        TaskToken() = default;
        TaskToken(TaskToken&&) noexcept;
        TaskToken& operator=(TaskToken&&) noexcept;
        TaskToken(const TaskToken&) = delete;
        TaskToken& operator=(const TaskToken&) = delete;
        ~TaskToken();

    private:
        friend class AppHandle;
        explicit TaskToken(const AppHandle* owner) : owner_(owner) {}
        const AppHandle* owner_ = nullptr;
    };
    TaskToken track_task() const;
    // Blocks until no token is alive.
    void wait_for_tasks() const;

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state_erased(std::type_index type) const;
    void release_task() const;

    std::filesystem::path resource_dir_;
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    mutable std::mutex sink_mutex_;
    std::vector<std::shared_ptr<EventSink>> sinks_;
    MainThreadRunner main_runner_;
    mutable std::mutex task_mutex_;
    mutable std::condition_variable task_cv_;
    mutable std::size_t tasks_ = 0;
};

// The resource folder of this executable: `resources/` beside it (build
// tree), else `<prefix>/share/tarvix/` for an installed program.
std::filesystem::path default_resource_dir();

} // namespace globals
