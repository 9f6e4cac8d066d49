/*
 * Runs the application's window: a GTK window whose web view shows pages served from the bundled
 * assets, and the bridge between page and native code. Shell::run builds the widgets, calls the
 * caller's setup, loads the page and stays in the GTK loop until the window is destroyed. Page
 * messages arrive on the main thread; facility commands go to one of two worker threads, others to
 * lib::invoke, and later answers return through reply_later. Host methods reach widgets through
 * run_on_main, so window state needs no lock. Events travel the other way, through emit, as
 * scripts run in the page.
 */
#include "platform/shell/shell.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "lib/dispatch/invoke.hpp"
#include "platform/dialogs/gtk_dialogs.hpp"
#include "platform/facilities/facilities.hpp"
#include "platform/jack/server.hpp"
#include "platform/opener/opener.hpp"
#include "platform/os/os_info.hpp"
#include "platform/settings/store.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/script_dialogs.hpp"
#include "platform/shell/window_fit.hpp"
#include "platform/updater/curl_http.hpp"

namespace platform::shell {

namespace {

using json = nlohmann::json;

// One thread that runs the facility commands in arrival order, so a dialog
// waiting for the user never blocks the main loop.
class SerialWorker {
public:
    // thread_ is declared last, so the mutex, the condition and the queue exist before loop
    // starts. The detached thread keeps using them, so a worker has to live as long as the process
    // goes on.
    SerialWorker() : thread_([this] { loop(); }) { thread_.detach(); }
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run outside the lock, so post can queue more work while a job waits for the user. An
            // exception leaving the job would end the process.
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view u(uri);
    // The origin must end there or be followed by a slash; a longer host name that merely begins
    // with the same text does not match.
    return u.substr(0, kOrigin.size()) == kOrigin && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/');
}

bool externally_openable(std::string_view uri) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
        if (uri.substr(0, scheme.size()) == scheme) return true;
    return false;
}

// Maps 0..255 to GDK's 0..1: 51 becomes 0.2, 255 becomes 1.0.
GdkRGBA to_gdk(facilities::Rgba c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Native drag-and-drop notifications for the interface: "drag-enter",
// "drag-over", "drag-drop" and "drag-leave", payload {paths, position} with
// the position in logical points of the web view. WebKit still handles the
// drop itself, so the page's own drag events keep working.
json drag_payload(const std::vector<std::string>& paths, int x, int y) {
    return {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
}

// Turns a dropped URI list into local paths. Entries with no local path, such as web links, make
// g_filename_from_uri return null and are left out; null data or a selection without URIs gives an
// empty list, since g_strfreev accepts null.
std::vector<std::string> paths_of(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    for (gchar** u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

// The web process sandbox needs unprivileged namespaces through bubblewrap;
// some containers refuse them.
std::string sandbox_blocker() {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (!bwrap) return "bubblewrap (bwrap) is not installed";
    // A trial run: /bin/true inside fresh namespaces with the whole file system bound read-only.
    // Exit status 0 means bubblewrap works here, and the result stays empty; the call blocks until
    // the child ends.
    gchar* argv[] = {bwrap,
                     const_cast<gchar*>("--ro-bind"),
                     const_cast<gchar*>("/"),
                     const_cast<gchar*>("/"),
                     const_cast<gchar*>("--unshare-all"),
                     const_cast<gchar*>("--die-with-parent"),
                     const_cast<gchar*>("/bin/true"),
                     nullptr};
    gint status = 0;
    GError* error = nullptr;
    gchar* err_out = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                          &err_out, &status, &error);
    std::string reason;
    if (!spawned)
        reason = error ? error->message : "bwrap cannot be started";
    else if (!g_spawn_check_wait_status(status, nullptr))
        reason = std::string("bwrap cannot create namespaces: ") + g_strstrip(err_out ? err_out : g_strdup(""));
    g_clear_error(&error);
    g_free(err_out);
    g_free(bwrap);
    return reason;
}

// The kernel ends each argument with a NUL byte, so splitting on it keeps arguments with spaces
// whole and keeps empty ones.
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

} // namespace

// Window, web view and page bridge behind Shell, and also the Host the facility commands act on.
// The widget fields belong to the main thread; Host methods called from a worker reach them inside
// run_on_main and wait for it to finish, which is why their lambdas may capture locals by
// reference.
struct Shell::Impl final : facilities::Host {
    explicit Impl(Shell& owner, const app_context::AppContext& ctx)
        : shell(owner),
          context(ctx),
          stores(settings::default_folder()),
          updates(updater::settings_from_context(ctx), updater::make_curl_http()),
          facility_calls(ctx, stores, *this, &updates) {
        // Queued first, so the update thread finishes this before it takes any update command from
        // the page.
        update_thread.post([this] { updates.discard_previous(); });
    }

    Shell& shell;
    const app_context::AppContext& context;
    // Declared before facility_calls, which is built from references to stores and updates;
    // members are built in declaration order and destroyed in reverse.
    settings::Stores stores;
    updater::Updater updates;
    facilities::Facilities facility_calls;
    SerialWorker facility_thread;
    // Update checks and installs take seconds: never ahead of the other facilities.
    SerialWorker update_thread;
    std::unique_ptr<dialogs::GtkDialogs> gtk_dialogs;

    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded_once = false;
    // Runs once, on the main thread, when the page first finishes loading.
    std::function<void()> after_first_load;
    bool drag_inside = false; // main thread
    // Links the two signals of a drop: drag-drop stores the position, and the drag-data-received
    // after it brings the file list.
    bool drop_pending = false;
    int drop_x = 0, drop_y = 0;
    int crash_reloads = 0;
    bool maximizable = true, minimizable = true;
    int pending_width = 0, pending_height = 0; // last size asked for (main thread)
    // The web view's start size and minimum as the page asked for them, in
    // its own pixels; the zoom that fits them to the screen, and the zoom the
    // page asked for on top of it (main thread).
    Extent asked_start, asked_minimum;
    double fit_zoom = 1.0, page_zoom = 1.0;
    // Set by a press in the web view, cleared when the pointer next moves (main thread).
    bool tooltip_held = false;
    double press_x = 0, press_y = 0;

    // ---- requests from the page -------------------------------------------------

    static void reply(WebKitScriptMessageReply* reply, JSCContext* js, const lib::CommandReply& r) {
        // Gives up the references to reply and js that on_message took, so it has to run exactly
        // once per message, on the main thread. With ok set, the body is JSON and becomes a
        // JavaScript value; otherwise it is plain error text.
        if (r.ok) {
            JSCValue* value = jsc_value_new_from_json(js, r.body.c_str());
            if (value) {
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, "reply is not valid JSON");
            }
        } else {
            webkit_script_message_reply_return_error_message(reply, r.body.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }

    // Replies are always sent from the main loop.
    static void reply_later(WebKitScriptMessageReply* r, JSCContext* js, lib::CommandReply answer) {
        // The raw pointers carry the references along, and reply releases them. WebKit and
        // JavaScriptCore objects belong to the main thread, which is why workers must not call
        // reply themselves.
        post_to_main([r, js, answer = std::move(answer)] { reply(r, js, answer); });
    }

    // Handles one {cmd, args} message. Each path ends in one reply, at once or later; returning
    // TRUE tells WebKit that the answer is taken care of, so the page's promise stays pending
    // until then.
    gboolean on_message(JSCValue* message, WebKitScriptMessageReply* r) {
        // The signal only lends both objects; a later reply needs references of its own.
        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
        webkit_script_message_reply_ref(r);

        lib::InvokeRequest request;
        JSCValue* args = nullptr;
        if (jsc_value_is_object(message)) {
            JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
            if (jsc_value_is_string(cmd)) {
                char* s = jsc_value_to_string(cmd);
                request.name = s;
                g_free(s);
            }
            g_object_unref(cmd);
            args = jsc_value_object_get_property(message, "args");
        }
        // Covers a message that is no object as well as a missing, empty or non-string cmd.
        if (request.name.empty()) {
            if (args) g_object_unref(args);
            reply(r, js, {false, "invalid request: expected {cmd, args}"});
            return TRUE;
        }
        if (args && jsc_value_is_array_buffer(args)) {
            gsize size = 0;
            auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(args, &size));
            // Copied, because the bytes belong to the JavaScript value released below.
            request.args.assign(data ? data : "", size);
            request.raw_bytes = true;
        } else if (args && jsc_value_is_typed_array(args)) {
            auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(args, nullptr));
            // The size is in bytes, where the length would count elements: a Uint16Array of 3
            // elements is 6 bytes.
            const gsize size = jsc_value_typed_array_get_size(args);
            request.args.assign(data ? data : "", data ? size : 0);
            request.raw_bytes = true;
        } else if (args && !jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
            char* text = jsc_value_to_json(args, 0);
            request.args = text ? text : "{}";
            g_free(text);
        } else {
            request.args = "{}";
        }
        if (args) g_object_unref(args);

        // Read here, on the main thread, and copied into the job: the view may have moved to
        // another page by the time the worker runs.
        const app_context::Caller caller{context.window.label, is_app_uri(webkit_web_view_get_uri(view))};
        if (app_context::is_facility_command(request.name)) {
            // rfind from position 0 is a prefix test: names that start with "plugin:updater|" go
            // to the update thread, the rest to the facility thread.
            SerialWorker& worker = request.name.rfind("plugin:updater|", 0) == 0 ? update_thread : facility_thread;
            worker.post([this, r, js, request = std::move(request), caller] {
                // Raw bytes are turned down before the call, as facility commands take JSON text.
                // The answer is computed on the worker and handed back to the main thread.
                reply_later(r, js,
                            request.raw_bytes ? lib::CommandReply{false, "invalid args for " + request.name +
                                                                             ": expected a JSON object"}
                                              : facility_calls.call(request.name, request.args, caller));
            });
            return TRUE;
        }
        // Foreign pages are stopped here for the remaining commands; facility commands above
        // received local_page through caller instead.
        if (!caller.local_page) {
            reply(r, js, {false, "command " + request.name + " refused: the page is not the application's own"});
            return TRUE;
        }
        const std::string name = request.name;
        const bool known = lib::invoke(std::move(request),
                                       [r, js](lib::CommandReply answer) { reply_later(r, js, std::move(answer)); });
        // Relies on lib::invoke leaving the callback uncalled when it returns false; a second
        // reply would release the references twice.
        if (!known) reply(r, js, {false, lib::unknown_command_error(name)});
        return TRUE;
    }

    // ---- interface files --------------------------------------------------------

    void on_scheme_request(WebKitURISchemeRequest* request) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto answer = context.assets.resolve(path ? path : "");
        if (!answer) {
            spdlog::error("no interface file for {}", path ? path : "");
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no interface file for %s", path ? path : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // Moved to the heap before data() is taken: the characters of a short string sit inside
        // the string object, so the address must be that of the final one. GBytes deletes it when
        // its last user is done, which may be after this method returns.
        auto* bytes_copy = new std::string(std::move(answer->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(
            bytes_copy->data(), bytes_copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            bytes_copy);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- navigation: the window keeps the application's pages ------------------

    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const guint mods = webkit_navigation_action_get_modifiers(action);
        const bool modified = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // Ordinary navigation within our own pages, even with Control held, and about: addresses
        // such as about:blank stay in the window.
        if (!new_window && (is_app_uri(uri) || (uri && g_str_has_prefix(uri, "about:")))) return FALSE;
        // Links for a new window, or clicked with Control or Shift, go to the
        // desktop's default handler; every other way out of our pages is refused.
        if (uri && externally_openable(uri) &&
            (new_window || modified || webkit_navigation_action_is_user_gesture(action))) {
            // A plain click on an https: link gets here as well, being a user gesture; a script
            // that sets the location to an https: address without a gesture is refused below.
            if (std::string error = opener::open_url(uri); !error.empty())
                spdlog::warn("failed to open {}: {}", uri, error);
        } else {
            spdlog::warn("navigation to {} refused", uri ? uri : "");
        }
        // Needed on both paths, or the window itself would leave for the address.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // ---- facilities::Host (facility thread) -------------------------------------

    std::string set_size(facilities::Size s) override {
        run_on_main([&] {
            const double scale = s.logical ? 1.0 : gtk_widget_get_scale_factor(window);
            asked_start = {static_cast<int>(s.width / scale), static_cast<int>(s.height / scale)};
            fit_to_screen(true);
        });
        return {};
    }

    // Sets or, with no value, removes the minimum size. A new minimum may change the zoom, so the
    // fit is computed again without forcing a resize.
    std::string set_min_size(std::optional<facilities::Size> s) override {
        run_on_main([&] {
            if (!s) {
                asked_minimum = {};
                // Lifted here because fit_to_screen leaves the size request alone when no minimum
                // is asked for.
                gtk_widget_set_size_request(GTK_WIDGET(view), -1, -1);
            } else {
                const double scale = s->logical ? 1.0 : gtk_widget_get_scale_factor(window);
                asked_minimum = {static_cast<int>(s->width / scale), static_cast<int>(s->height / scale)};
            }
            fit_to_screen(false);
        });
        return {};
    }

    // The height of the menu bar above the web view.
    int menu_height() const {
        int height = 0;
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* it = children; it; it = it->next) {
            if (it->data == static_cast<gpointer>(view)) continue;
            int natural = 0;
            gtk_widget_get_preferred_height(GTK_WIDGET(it->data), nullptr, &natural);
            // A widget not laid out yet can have an allocation smaller than it will get; taking
            // the larger value counts a menu bar of natural height 28 as 28 even then.
            height += std::max(gtk_widget_get_allocated_height(GTK_WIDGET(it->data)), natural);
        }
        g_list_free(children);
        return height;
    }

    // What the window manager's frame adds to the window, once there is one.
    Extent frame() const {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (!gdk) return {};
        // The window manager's own account (left, right, top, bottom), which
        // holds from the moment it frames the window, whatever its size.
        GdkAtom type = nullptr;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                             gdk_atom_intern_static_string("CARDINAL"), 0, 4 * sizeof(glong), FALSE, &type, &format,
                             &length, &data)) {
            // 32-bit items come as longs.
            const auto* sides = reinterpret_cast<const glong*>(data);
            // A property of another format or with fewer than four values is not used.
            const bool whole = format == 32 && length >= static_cast<gint>(4 * sizeof(glong));
            // Sides of 1, 1, 30 and 1 give a frame of 2x31.
            const Extent extents =
                whole ? Extent{static_cast<int>(sides[0] + sides[1]), static_cast<int>(sides[2] + sides[3])} : Extent{};
            g_free(data);
            if (whole) return extents;
        }
        // Else both sizes from the window system: GDK's cached size lags a resize
        // the server has already made, and without a window manager the
        // outer extents are the window itself at its new size.
        GdkRectangle outer{};
        gdk_window_get_frame_extents(gdk, &outer);
        gint x = 0, y = 0, width = 0, height = 0;
        gdk_window_get_geometry(gdk, &x, &y, &width, &height);
        // An 802x631 outer rectangle around an 800x600 window gives 2x31; a negative difference
        // counts as no frame.
        return {std::max(outer.width - width, 0), std::max(outer.height - height, 0)};
    }

    // The usable area of the monitor the window is on; with no window
    // manager to set one, GDK gives the whole monitor.
    GdkMonitor* monitor() const {
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkWindow* gdk = gtk_widget_get_window(window);
        GdkMonitor* m =
            gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        // With no primary monitor set, the first one is used; the result can still be null on a
        // display without monitors, so callers check it.
        return m ? m : gdk_display_get_monitor(display, 0);
    }

    // Applies the asked-for sizes within the screen's work area: a screen too
    // small for the minimum gets both sizes scaled down and the page zoomed
    // out to match, so the page keeps its whole layout. `resize` also sizes
    // the window; it does so anyway when the zoom changes.
    void fit_to_screen(bool resize) {
        // Large enough to act as no limit when there is no monitor to ask.
        Extent area{1 << 20, 1 << 20};
        if (GdkMonitor* m = monitor()) {
            GdkRectangle r{};
            gdk_monitor_get_workarea(m, &r);
            area = {r.width, r.height};
        }
        const int menu = menu_height();
        const Extent border = frame();
        // The menu height counts as part of the border because both asked-for sizes describe the
        // web view alone.
        const WindowFit fit = fit_window(area, {border.width, border.height + menu}, asked_start, asked_minimum);
        if (asked_minimum.width > 0)
            gtk_widget_set_size_request(GTK_WIDGET(view), fit.minimum.width, fit.minimum.height);
        if (fit.zoom != fit_zoom) {
            spdlog::info("work area {}x{}: the page is zoomed to {:.2f} to fit its minimum of {}x{}", area.width,
                         area.height, fit.zoom, asked_minimum.width, asked_minimum.height);
            fit_zoom = fit.zoom;
            // The two zooms multiply: a page zoom of 1.25 with a fit of 0.8 shows the page at 1.0.
            webkit_web_view_set_zoom_level(view, page_zoom * fit_zoom);
            resize = resize || asked_start.width > 0;
        }
        // Without a start size from the page the window keeps the size it has.
        if (!resize || asked_start.width <= 0) return;
        // The size is the web view's; the menu bar sits above it.
        pending_width = std::max(fit.start.width, 1);
        pending_height = std::max(fit.start.height + menu, 1);
        gtk_window_resize(GTK_WINDOW(window), pending_width, pending_height);
    }

    std::string set_background_color(facilities::Rgba c) override {
        run_on_main([&] {
            const GdkRGBA rgba = to_gdk(c);
            // The web view covers the window below the menu bar, whose own
            // theme colours stay readable.
            webkit_web_view_set_background_color(view, &rgba);
        });
        return {};
    }

    std::string set_webview_background_color(facilities::Rgba c) override {
        run_on_main([&] {
            const GdkRGBA rgba = to_gdk(c);
            webkit_web_view_set_background_color(view, &rgba);
        });
        return {};
    }

    // Applies one flag on the main thread and returns an empty text in every case, though for
    // states such as fullscreen or maximized GTK only passes a request to the window manager.
    std::string set_flag(facilities::WindowFlag flag, bool on) override {
        using F = facilities::WindowFlag;
        run_on_main([&] {
            auto* w = GTK_WINDOW(window);
            switch (flag) {
                case F::AlwaysOnTop: gtk_window_set_keep_above(w, on); break;
                case F::Resizable: gtk_window_set_resizable(w, on); break;
                case F::Closable: gtk_window_set_deletable(w, on); break;
                case F::Decorated: gtk_window_set_decorated(w, on); break;
                case F::Fullscreen: on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); break;
                case F::Maximized: on ? gtk_window_maximize(w) : gtk_window_unmaximize(w); break;
                case F::Minimized: on ? gtk_window_iconify(w) : gtk_window_deiconify(w); break;
                case F::Visible: on ? gtk_widget_show(window) : gtk_widget_hide(window); break;
                case F::Focused:
                    if (on) gtk_window_present(w);
                    break;
                case F::Enabled: gtk_widget_set_sensitive(window, on); break;
                // GTK 3 leaves these to the window manager; remembered for the queries.
                case F::Maximizable: maximizable = on; break;
                case F::Minimizable: minimizable = on; break;
            }
        });
        return {};
    }

    // Answers from three sources: the GdkWindow state bits, GTK's own properties, and the two
    // remembered values. State bits may lag behind a set_flag made just before, and they read as
    // false while the window is not realized.
    std::optional<bool> flag(facilities::WindowFlag flag) override {
        using F = facilities::WindowFlag;
        std::optional<bool> out;
        run_on_main([&] {
            auto* w = GTK_WINDOW(window);
            GdkWindow* gdk = gtk_widget_get_window(window);
            const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
            switch (flag) {
                case F::AlwaysOnTop: out = (state & GDK_WINDOW_STATE_ABOVE) != 0; break;
                case F::Resizable: out = gtk_window_get_resizable(w); break;
                case F::Closable: out = gtk_window_get_deletable(w); break;
                case F::Decorated: out = gtk_window_get_decorated(w); break;
                case F::Fullscreen: out = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0; break;
                case F::Maximized: out = gtk_window_is_maximized(w); break;
                case F::Minimized: out = (state & GDK_WINDOW_STATE_ICONIFIED) != 0; break;
                case F::Visible: out = gtk_widget_get_visible(window); break;
                case F::Focused: out = gtk_window_is_active(w); break;
                case F::Enabled: out = gtk_widget_get_sensitive(window); break;
                case F::Maximizable: out = maximizable; break;
                case F::Minimizable: out = minimizable; break;
            }
        });
        return out;
    }

    // Names other than these five are ignored, also with an empty result. close and destroy take
    // the same path: gtk_window_close asks as the close button does, and once the window is
    // destroyed its handler ends the main loop.
    std::string window_action(std::string_view action) override {
        const std::string a(action);
        run_on_main([&] {
            if (a == "show")
                gtk_widget_show(window);
            else if (a == "hide")
                gtk_widget_hide(window);
            else if (a == "focus")
                gtk_window_present(GTK_WINDOW(window));
            else if (a == "close" || a == "destroy")
                gtk_window_close(GTK_WINDOW(window));
        });
        return {};
    }

    std::string center() override {
        run_on_main([&] {
            GdkMonitor* m = monitor();
            if (!m) return;
            GdkRectangle area{};
            gdk_monitor_get_workarea(m, &area);
            // A resize asked for a moment ago may not have reached the window yet.
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window), &w, &h);
            // One test is enough, as both pending values are set and cleared together.
            if (pending_width > 0) {
                w = pending_width;
                h = pending_height;
            }
            // The place is the frame's top left corner, so the frame is
            // centred with the window inside it.
            const Extent border = frame();
            // In a work area 1920 wide, an 800 wide window with a 2 wide frame goes to (1920 - 800
            // - 2) / 2 = 559 from its left edge. The floor of 0 keeps the top left corner inside
            // the area when the window is larger than it.
            gtk_window_move(GTK_WINDOW(window), area.x + std::max(0, (area.width - w - border.width) / 2),
                            area.y + std::max(0, (area.height - h - border.height) / 2));
        });
        return {};
    }

    // The web view's size without the menu bar, in physical pixels: 800x600 at a scale factor of 2
    // gives 1600x1200.
    facilities::Size inner_size() override {
        facilities::Size s{0, 0, false};
        run_on_main([&] {
            const int scale = gtk_widget_get_scale_factor(window);
            s.width = gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale;
            s.height = gtk_widget_get_allocated_height(GTK_WIDGET(view)) * scale;
        });
        return s;
    }

    facilities::Size outer_size() override {
        facilities::Size s{0, 0, false};
        run_on_main([&] {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window), &w, &h);
            const int scale = gtk_widget_get_scale_factor(window);
            s.width = w * scale;
            s.height = h * scale;
        });
        return s;
    }

    double scale_factor() override {
        double f = 1.0;
        run_on_main([&] { f = gtk_widget_get_scale_factor(window); });
        return f;
    }

    // Keeps the page's factor apart from the fit, so a later change of the fit can multiply it in
    // afresh.
    std::string set_zoom(double factor) override {
        run_on_main([&] {
            page_zoom = factor;
            webkit_web_view_set_zoom_level(view, page_zoom * fit_zoom);
        });
        return {};
    }

    void emit(std::string_view event, std::string payload_json) override { shell.emit(event, std::move(payload_json)); }
    std::string open_url(const std::string& url) override { return opener::open_url(url); }
    std::string open_path(const std::string& path) override { return opener::open_path(path); }
    std::string reveal_item_in_dir(const std::string& path) override { return opener::reveal_item_in_dir(path); }
    void exit(int code) override { fast_exit(code); }
    void restart(const std::string& executable) override { shell.restart_process(executable); }
    // Valid only after build has created gtk_dialogs.
    dialogs::Dialogs& dialogs() override { return *gtk_dialogs; }

    // ---- window -----------------------------------------------------------------

    void build() {
        WebKitWebContext* web = webkit_web_context_new();
        if (std::string blocker = sandbox_blocker(); blocker.empty()) {
            // Has to be decided before the context starts its first web process.
            webkit_web_context_set_sandbox_enabled(web, TRUE);
        } else {
            spdlog::warn("web process sandbox unavailable ({}); running without it", blocker);
        }
        webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Requests for the scheme come to on_scheme_request with this Impl as user data, so it
        // must stay at its address while the context lives.
        webkit_web_context_register_uri_scheme(
            web, std::string(kScheme).c_str(),
            [](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<Impl*>(self)->on_scheme_request(request);
            },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The page reaches this as window.webkit.messageHandlers.invoke.postMessage, whose promise
        // settles with the reply; the signal detail after :: has to match the name.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::invoke",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                        gpointer self) { return static_cast<Impl*>(self)->on_message(value, r); }),
                         this);
        add_bootstrap_script(content);

        // Context and content manager can be set only at construction, which is why both are
        // passed to g_object_new.
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
        g_object_unref(web);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        // Without a GPU, GL runs on the processor and compositing repaints the
        // whole window on every frame an animation runs: about a core while
        // the page idles with its pulsing button, against a third without.
        if (!platform::os::has_gpu_render_node()) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            spdlog::info("no GPU render node: the interface is drawn without compositing");
        }
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                        gpointer self) { return static_cast<Impl*>(self)->on_decide_policy(d, t); }),
                         this);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED) {
                                 auto* impl = static_cast<Impl*>(self);
                                 impl->loaded_once = true;
                                 spdlog::info("interface loaded: {}", webkit_web_view_get_uri(v));
                                 // std::exchange empties the member before the task runs, so a
                                 // later load, such as a reload after a crash, does not run it
                                 // again.
                                 if (auto task = std::exchange(impl->after_first_load, {})) task();
                             }
                         }),
                         this);
        connect_drag_notifications();
        hold_tooltips_after_press();
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             spdlog::error("web process ended ({})",
                                           reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
                             // A crash leaves a blank window; reload a few times, then stop.
                             if (impl->crash_reloads++ < 3) webkit_web_view_reload(v);
                         }),
                         this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, context.window.label.c_str());
        gtk_window_set_role(GTK_WINDOW(window), context.window.label.c_str());
        // A window with no title of its own is named by the program, as the
        // desktop's panel and window list would otherwise show a placeholder.
        gtk_window_set_title(GTK_WINDOW(window), context.window.title.empty() ? std::string(kProgramName).c_str()
                                                                              : context.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), context.window.inner_width, context.window.inner_height);
        gtk_window_set_resizable(GTK_WINDOW(window), context.window.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), context.window.decorated);
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Packed from the end and given all spare room, so widgets packed at the start, such as a
        // menu bar, sit above it.
        gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             int width = 0;
                             int height = 0;
                             gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                             // An event for some other size leaves the pending values in place, as
                             // the requested resize may still be on its way.
                             if (width == impl->pending_width && height == impl->pending_height)
                                 impl->pending_width = impl->pending_height = 0;
                             return FALSE;
                         }),
                         this);
        // Closing the window ends the event loop.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
        gtk_dialogs = std::make_unique<dialogs::GtkDialogs>(window);
        answer_script_dialogs(view, *gtk_dialogs, std::string(kProgramName));
    }

    // A press keeps tooltips away until the pointer moves again, as GTK's own
    // widgets do. The page names an element's tooltip a moment after the
    // pointer reaches it, so after a quick click GTK would show the pressed
    // element's tooltip over whatever the click put in its place (the map,
    // once the postcards drawer closes) and keep it there until the next motion.
    void hold_tooltips_after_press() {
        // The press handler records the position and sets the flag, the motion handler clears it,
        // and the tooltip query checks it. The first two return FALSE so that WebKit still gets
        // its events.
        g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             impl->tooltip_held = true;
                             impl->press_x = e->x_root;
                             impl->press_y = e->y_root;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             // A motion event may repeat the old position; after a press at (400,
                             // 300), a different point such as (401, 300) is needed to lift the
                             // hold.
                             if (e->x_root != impl->press_x || e->y_root != impl->press_y) impl->tooltip_held = false;
                             return FALSE;
                         }),
                         this);
        // Runs before WebKit's handler, which would answer with the page's tooltip.
        g_signal_connect(view, "query-tooltip",
                         G_CALLBACK(+[](GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer self) -> gboolean {
                             if (!static_cast<Impl*>(self)->tooltip_held) return FALSE;
                             // FALSE alone would let the emission go on to WebKit's handler;
                             // stopping it here leaves the query unanswered and no tooltip
                             // appears.
                             g_signal_stop_emission_by_name(w, "query-tooltip");
                             return FALSE;
                         }),
                         this);
    }

    // Observes the web view's drag signals before WebKit's own handlers and
    // never consumes them.
    void connect_drag_notifications() {
        g_signal_connect(view, "drag-motion",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             // The first motion since the last leave or drop is reported as the
                             // enter, the rest as over.
                             const bool entering = !impl->drag_inside;
                             impl->drag_inside = true;
                             impl->shell.emit(entering ? "drag-enter" : "drag-over", drag_payload({}, x, y).dump());
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                             // GTK also sends a leave just before a drop.
                             auto* impl = static_cast<Impl*>(self);
                             // A drop can therefore reach the page as drag-leave followed by
                             // drag-drop.
                             impl->drag_inside = false;
                             impl->shell.emit("drag-leave", "null");
                         }),
                         this);
        g_signal_connect(view, "drag-drop",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             // The signal brings no file list, so the position is kept until the
                             // data arrives.
                             impl->drop_pending = true;
                             impl->drop_x = x;
                             impl->drop_y = y;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(
            view, "drag-data-received",
            G_CALLBACK(
                +[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
                    auto* impl = static_cast<Impl*>(self);
                    // Data can also be fetched while the pointer only hovers; without a drop
                    // before it, it is ignored.
                    if (!impl->drop_pending) return;
                    // Cleared at once, so further data for the same drop gives no second event.
                    impl->drop_pending = false;
                    impl->drag_inside = false;
                    impl->shell.emit("drag-drop", drag_payload(paths_of(data), impl->drop_x, impl->drop_y).dump());
                }),
            this);
    }

    // Defines window.__TARVIX__ before any script of the page runs, with the version and the
    // operating system facts. It goes only into the top frame, and only for addresses under
    // kOrigin, so foreign pages do not see it.
    void add_bootstrap_script(WebKitUserContentManager* content) {
        const os::OsInfo os = os::current();
        const json info = {{"transport", "window"},
                           {"version", context.package.version.text()},
                           {"os",
                            {{"platform", os.platform},
                             {"family", os.family},
                             {"os_type", os.os_type},
                             {"arch", os.arch},
                             {"version", os.version},
                             {"exe_extension", os.exe_extension},
                             {"eol", os.eol}}}};
        // The JSON text doubles as a JavaScript object literal; neither defining the property
        // again nor assigning to it can replace the value.
        const std::string source = "Object.defineProperty(window, '__TARVIX__', {value: Object.freeze(" + info.dump() +
                                   "), configurable: false, writable: false});";
        const std::string allow = std::string(kOrigin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    void show_and_load() {
        // Runs after setup, so show_all also covers any widgets that setup has added to the box.
        gtk_widget_show_all(window);
        if (context.window.focused) gtk_window_present(GTK_WINDOW(window));
        const std::string url = std::string(kOrigin) + "/" + context.window.page;
        webkit_web_view_load_uri(view, url.c_str());
    }
};

// Impl keeps references to this Shell and to context: the Shell must not change its address, and
// context has to outlive it.
Shell::Shell(const app_context::AppContext& context) : impl_(std::make_unique<Impl>(*this, context)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Shell::~Shell() = default;

// setup runs when the widgets exist but nothing is shown or loading, so it can add to the window
// or register after_first_load in time. Its error text, like a missing display, ends the run
// before the window appears. An empty result means that the main loop ran and has ended.
std::string Shell::run(const std::function<std::string(Shell&)>& setup) {
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
    impl_->build();
    if (std::string error = setup(*this); !error.empty()) return error;
    impl_->show_and_load();
    gtk_main();
    return {};
}

// Works from other threads too: the script text is built here and evaluated on the main thread.
// The event name is quoted and escaped by dump; payload_json goes in as it is, so it must be valid
// JSON. emit("drag-leave", "null") produces a detail of {event: "drag-leave", payload: null}.
void Shell::emit(std::string_view event, std::string payload_json) {
    const std::string script =
        "window.dispatchEvent(new CustomEvent('tarvix:event', {detail: {event: " + json(std::string(event)).dump() +
        ", payload: " + payload_json + "}}));";
    Impl* impl = impl_.get();
    post_to_main([impl, script] {
        // Events before the first finished load are dropped, not kept for later.
        if (!impl->view || !impl->loaded_once) return;
        webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void Shell::exit_process(int code) { fast_exit(code); }

// Replaces the running program in place, keeping the process id and the original arguments,
// including the first, which stays even when another executable is given. An empty executable
// means the current one through /proc/self/exe. Returning at all means that execv failed.
void Shell::restart_process(const std::string& executable) {
    const std::vector<std::string> args = own_command_line();
    const std::string program = executable.empty() ? std::string("/proc/self/exe") : executable;
    std::vector<char*> argv;
    // argv points into args, which must stay unchanged until execv; the list has to end in a null
    // pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    spdlog::info("restarting");
    // A successful execv runs no destructors or exit handlers, so buffered log and stdio output
    // would be lost without this.
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    spdlog::error("restart failed: {}", std::strerror(errno));
}

// Takes effect at the next finished load and replaces a task set earlier that has not run yet;
// there is no lock, so it belongs on the main thread.
void Shell::after_first_load(std::function<void()> task) { impl_->after_first_load = std::move(task); }

// This and the container are null until run has built the widgets; the caller has to cast them
// back.
void* Shell::gtk_window() const { return impl_->window; }
void* Shell::gtk_container() const { return impl_->box; }
const app_context::AppContext& Shell::context() const { return impl_->context; }

// Ends the process through _Exit, which skips destructors and atexit handlers. The detached worker
// threads thus never see objects destroyed under them, but flushing is left to the lines below.
void fast_exit(int code) {
    // Active JACK clients leave their server's graph first: one that
    // vanishes holds up every other client of the server for a while.
    platform::jack::leave_server();
    if (auto logger = spdlog::default_logger()) logger->flush();
    if (auto web = spdlog::get("webview")) web->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace platform::shell
