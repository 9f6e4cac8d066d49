#pragma once
// The desktop shell: one GTK window "main" hosting a WebKit view that loads
// the embedded interface from the "tarvix" URL scheme. Commands arrive through
// a script message handler with reply; events go out through the main loop.
// No GTK or WebKit types in this header.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_context/context.hpp"
#include "globals/app_handle/event_sink.hpp"

namespace platform::shell {

// Origin of the interface pages.
inline constexpr std::string_view kScheme = "tarvix";
inline constexpr std::string_view kOrigin = "tarvix://localhost";
// The program's name as the desktop shows it: the window's title, and the
// title of the page's alert and confirm dialogs.
inline constexpr std::string_view kProgramName = "Tarvix";

class Shell final : public globals::EventSink {
public:
    explicit Shell(const app_context::AppContext& context);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs the main loop on the calling thread: builds the window, calls
    // `setup` once (before the page is loaded and any request is served),
    // then serves the interface. A non-empty text from `setup` stops the
    // start-up and is returned as the error. Returns "" when the loop ends.
    std::string run(const std::function<std::string(Shell&)>& setup);

    // Any thread.
    void emit(std::string_view event, std::string payload_json) override;
    // Ends the process with `code` at once, from any thread.
    [[noreturn]] void exit_process(int code);
    // Replaces the process with a fresh start of `executable` (empty: the
    // running one) with the same arguments. After a self-update it names the
    // new bin/tarvix: the running image then lies in the tree kept aside.
    void restart_process(const std::string& executable = {});

    // Main thread, during `setup`: `task` runs once on the main thread when
    // the page has first finished loading, for work that should not compete
    // with the window's and the web view's start-up.
    void after_first_load(std::function<void()> task);

    // Main thread, during or after `setup`.
    void* gtk_window() const;
    void* gtk_container() const;
    const app_context::AppContext& context() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Flushes the logs and standard streams, then ends the process without
// running destructors: detached background threads may still be running.
[[noreturn]] void fast_exit(int code);

} // namespace platform::shell
