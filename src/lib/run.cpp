#include "lib/run.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <pthread.h>
#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "app_menu/gtk_menu.hpp"
#include "app_menu/menu.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "lib/audio_start.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "lib/session_folders.hpp"
#include "lib/support/log.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "platform/opener/opener.hpp"
#include "platform/os/paths.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "render/compute_grid/compute_grid.hpp"

namespace lib {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// A fatal start-up failure: the message on standard error, then the end.
[[noreturn]] void stop(const std::string& message, int status = 101) {
    std::cerr << message << std::endl;
    platform::shell::fast_exit(status);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it: the only thread start-up ever joins.
app_context::AppContext build_context_on_own_thread() {
    std::optional<app_context::AppContext> context;
    std::string error;
    const bool started = run_on_own_thread(kContextStack, "gen-context", [&] {
        try {
            context.emplace(
                app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon()));
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (!started) stop("unable to create thread with 8MiB stack");
    if (!context) stop("tarvix: creating the generated application context failed: " + error, 101);
    return std::move(*context);
}

// The menu's view of the running shell.
class ShellMenuHost final : public app_menu::MenuHost {
public:
    explicit ShellMenuHost(platform::shell::Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload_json) override {
        shell_.emit(event, std::move(payload_json));
    }
    void exit(int code) override { shell_.exit_process(code); }
    std::string open_path(const std::string& path) override { return platform::opener::open_path(path); }
    app_menu::ManualLocations manual_locations() override {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        const auto resources = globals::default_resource_dir();
        return {resources.empty() ? std::nullopt : std::optional(resources), platform::os::executable_folder(),
                ec ? std::nullopt : std::optional(cwd)};
    }
    std::ostream& error_stream() override { return std::cerr; }

private:
    platform::shell::Shell& shell_;
};

// The process's logging: standard error and $XDG_STATE_HOME/tarvix/tarvix.log
// at level Info; the interface's records go to the logger "webview".
void start_logging() {
    lib::log::init();
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = state && *state ? std::filesystem::path(state) / "tarvix"
                                   : home && *home ? std::filesystem::path(home) / ".local/state/tarvix"
                                                   : std::filesystem::path();
    if (!folder.empty() && !lib::log::add_file_sink(folder / "tarvix.log"))
        spdlog::warn("cannot write the log file in {}", folder.string());
    if (!spdlog::get("webview")) spdlog::register_logger(lib::log::get("webview"));
}

// The audio side made by run before the shell exists: the runtime and the
// watcher are running; the setup hook takes its sender, statistics block and
// recorder event receiver.
std::optional<AudioSide>& audio_side() {
    static std::optional<AudioSide> side;
    return side;
}

// Runs once on the main thread before the interface is served.
std::string setup_app(platform::shell::Shell& shell) {
    auto app = std::make_shared<globals::AppHandle>(globals::default_resource_dir());
    // The shell lives for the process; the handle only borrows it.
    app->add_sink(std::shared_ptr<globals::EventSink>(&shell, [](globals::EventSink*) {}));
    app->set_main_thread_runner([](std::function<void()> task) {
        platform::shell::post_to_main(std::move(task));
        return true;
    });
    // VqmAppState and the MIDI service over clones of the AudioCommand sender,
    // APP_HANDLE, then both event threads for the process: recorder events
    // first, then the statistics.
    install_audio_state(app, *audio_side(), false);
    // Loading the GPU drivers (a software rasteriser relocates a whole
    // compiler) beside the window's and the web view's start-up held the page
    // back; once the page is up it is done long before a first grid layout.
    shell.after_first_load(render::compute_grid::warm_up_in_background);
    static auto emitter = start_cloud_stats_emitter(app, audio_side()->cloud_stats);

    static ShellMenuHost menu_host(shell);
    const app_context::AppContext& ctx = shell.context();
    const app_menu::AboutInfo about{
        .display_name = "VQM Tarvix",
        .version = ctx.package.version.text(),
        .author = ctx.package.authors.empty() ? std::string() : ctx.package.authors.front(),
        .website = "https://tarvix.invalid",
        .rights = "\u00a9 VQM",
        .icon_png = ctx.window_icon,
    };
    if (std::string error = app_menu::build_custom_menu(menu_host, shell.gtk_window(), shell.gtk_container(), about);
        !error.empty())
        stop("Native menu build failed.");
    return {};
}

} // namespace

bool run_on_own_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        const char* name;
    } job{&work, name};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), j->name);
            (*j->work)();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

void run() {
    // The AudioCommand channel, the recorder (with its writer thread), the
    // statistics block, then the device watcher and the runtime thread.
    audio_side() = start_audio_side(platform::audio::make_rtaudio_host());

    // Shell facilities: logging at Info first so everything after is recorded.
    start_logging();
    // The command table is checked now, so a broken registration stops the
    // program before the window opens.
    lib::global_dispatcher();
    lib::remove_abandoned_session_folders_later();

    // The shell keeps the context for the life of the process.
    static app_context::AppContext context = build_context_on_own_thread();
    static platform::shell::Shell shell(context);
    if (std::string error = shell.run(setup_app); !error.empty())
        stop("error while running tarvix application: " + error, 1);
    // The loop ended (the window was closed): background threads may still run.
    platform::shell::fast_exit(0);
}

} // namespace lib
