#pragma once
// The shell facilities the interface calls by "plugin:<facility>|<command>":
// settings store, dialogs, os, window, positioner, web-view zoom, opener,
// process, log, app queries, event subscription and self-update. Transport-independent:
// the window shell and the loopback bridge each provide a `Host`.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/context.hpp"
#include "lib/dispatch/invoke.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/settings/store.hpp"
#include "platform/updater/updater.hpp"

namespace platform::facilities {

struct Size {
    double width = 0, height = 0;
    bool logical = true; // logical points, else physical pixels
};

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

enum class WindowFlag {
    AlwaysOnTop,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Fullscreen,
    Decorated,
    Visible,
    Focused,
    Maximized,
    Minimized,
    Enabled
};

// What a transport does for the facilities. Every method is called on the
// facility thread (never the GTK main thread); "" or an error text.
class Host {
public:
    virtual ~Host() = default;
    virtual std::string set_size(Size size) = 0;
    virtual std::string set_min_size(std::optional<Size> size) = 0;
    virtual std::string set_background_color(Rgba color) = 0;
    virtual std::string set_flag(WindowFlag flag, bool on) = 0;
    virtual std::optional<bool> flag(WindowFlag flag) = 0;
    virtual std::string window_action(std::string_view action) = 0; // "show", "hide", "close", "destroy", "focus"
    virtual std::string center() = 0;
    virtual Size inner_size() = 0; // physical pixels
    virtual Size outer_size() = 0;
    virtual double scale_factor() = 0;
    virtual std::string set_zoom(double factor) = 0;
    virtual std::string set_webview_background_color(Rgba color) = 0;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual std::string open_url(const std::string& url) = 0;
    virtual std::string open_path(const std::string& path) = 0;
    virtual std::string reveal_item_in_dir(const std::string& path) = 0;
    virtual void exit(int code) = 0;
    // Ends the process and starts `executable` (empty: the running program)
    // with the same arguments.
    virtual void restart(const std::string& executable) = 0;
    virtual dialogs::Dialogs& dialogs() = 0;
};

class Facilities {
public:
    // Without an `updater` the update commands are not available.
    Facilities(const app_context::AppContext& context, settings::Stores& stores, Host& host,
               updater::Updater* updater = nullptr);

    // Serves one facility command: checks the permission table first, then
    // runs the command. `args_json` is the argument object as JSON text.
    lib::CommandReply call(std::string_view key, std::string_view args_json, const app_context::Caller& caller);

private:
    const app_context::AppContext& context_;
    settings::Stores& stores_;
    Host& host_;
    updater::Updater* updater_;
    std::atomic<unsigned> next_listener_{1};
};

} // namespace platform::facilities
