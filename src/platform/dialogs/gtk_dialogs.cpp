#include "platform/dialogs/gtk_dialogs.hpp"

#include "platform/dialogs/dialog_fit.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtk/gtk.h>

namespace platform::dialogs {

namespace {

// Runs `work` on the default main context and waits for it.
void run_on_main(const std::function<void()>& work) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        work();
        return;
    }
    struct Job {
        const std::function<void()>* work;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    } job{&work, {}, {}, false};
    g_main_context_invoke(
        main,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            (*j->work)();
            std::lock_guard lock(j->mutex);
            j->done = true;
            j->done_cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mutex);
    job.done_cv.wait(lock, [&] { return job.done; });
}

void add_filters(GtkFileChooser* chooser, const FileDialogOptions& options) {
    for (const FileFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Case-insensitive match: "*.[wW][aA][vV]".
            std::string pattern = "*.";
            for (char c : ext) {
                const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
                if (lo != up)
                    pattern += std::string("[") + lo + up + "]";
                else
                    pattern += c;
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (saving) {
        char* dir = g_path_get_dirname(path.c_str());
        char* base = g_path_get_basename(path.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR) && g_path_is_absolute(path.c_str()))
            gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

// Enter in the name field confirms the typed name. GTK sends Enter to the
// Save button, which in a dialog opened with an empty name stays insensitive
// for a while after the first characters are typed, so a name typed and
// confirmed quickly was dropped. Enter is remembered and asks for the
// response again once the button turns sensitive.
constexpr const char* kEnterPending = "tarvix-enter-pending";

void respond_if_pending(GtkWidget* save, GParamSpec*, gpointer dialog) {
    if (!gtk_widget_get_sensitive(save) || !g_object_get_data(G_OBJECT(dialog), kEnterPending)) return;
    g_object_set_data(G_OBJECT(dialog), kEnterPending, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

gboolean confirm_on_enter(GtkWidget* dialog, GdkEventKey* event, gpointer) {
    const bool enter =
        event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
    if (!enter || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    if (!GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(dialog)))) return FALSE;
    GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (!save || gtk_widget_get_sensitive(save)) return FALSE; // GTK's own Enter works
    g_object_set_data(G_OBJECT(dialog), kEnterPending, GINT_TO_POINTER(1));
    return TRUE;
}

void confirm_typed_names(GtkWidget* dialog) {
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(confirm_on_enter), nullptr);
    if (GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT))
        g_signal_connect(save, "notify::sensitive", G_CALLBACK(respond_if_pending), dialog);
}

// The usable area of the monitor `parent` is on (the primary monitor's while
// there is no parent on screen); with no window manager to set one, GDK gives
// the whole monitor.
GdkRectangle work_area_of(GtkWindow* parent) {
    GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GdkRectangle area{0, 0, 0, 0};
    if (!display) return area;
    GdkWindow* gdk = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

constexpr const char* kWorkArea = "tarvix-work-area";

// Once the dialog is on screen (where the window manager or GTK put it), it
// is moved inside the work area should any of it lie outside.
gboolean move_into_work_area(GtkWidget* dialog, GdkEvent*, gpointer) {
    const auto* area = static_cast<const Box*>(g_object_get_data(G_OBJECT(dialog), kWorkArea));
    GdkWindow* gdk = gtk_widget_get_window(dialog);
    if (!area || !gdk) return FALSE;
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk, &outer);
    const Box fit = fit_into(*area, {outer.x, outer.y, outer.width, outer.height});
    if (fit.x != outer.x || fit.y != outer.y) gtk_window_move(GTK_WINDOW(dialog), fit.x, fit.y);
    return FALSE;
}

// Keeps `dialog` on the screen its parent is on: its size capped to that
// monitor's work area, less the frame the parent's window manager draws
// (the dialog gets a like one), and its place centred on the parent. The
// file chooser sizes itself from its font, taller than a 768 pixel screen.
void keep_on_screen(GtkWidget* dialog, GtkWindow* parent) {
    const GdkRectangle area = work_area_of(parent);
    if (area.width <= 0 || area.height <= 0) return;
    int frame_width = 0, frame_height = 0;
    if (GdkWindow* gdk = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr) {
        GdkRectangle outer{};
        gdk_window_get_frame_extents(gdk, &outer);
        frame_width = std::max(outer.width - gdk_window_get_width(gdk), 0);
        frame_height = std::max(outer.height - gdk_window_get_height(gdk), 0);
    }
    // Never below what the dialog's contents need: a smaller window would cut them anyway.
    GtkRequisition least{};
    gtk_widget_get_preferred_size(dialog, &least, nullptr);
    GdkGeometry limits{};
    limits.max_width = std::max(area.width - frame_width, least.width);
    limits.max_height = std::max(area.height - frame_height, least.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &limits, GDK_HINT_MAX_SIZE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    g_object_set_data_full(G_OBJECT(dialog), kWorkArea, new Box{area.x, area.y, area.width, area.height},
                           [](gpointer box) { delete static_cast<Box*>(box); });
    g_signal_connect(dialog, "map-event", G_CALLBACK(move_into_work_area), nullptr);
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return GTK_MESSAGE_WARNING;
        case MessageKind::Error: return GTK_MESSAGE_ERROR;
        default: return GTK_MESSAGE_INFO;
    }
}

// A modal message dialog for `parent`: the confirming button and, for a
// question, the cancelling one, with the labels `options` names.
GtkWidget* new_message_dialog(GtkWindow* parent, const MessageOptions& options, bool question) {
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(options.kind), GTK_BUTTONS_NONE, "%s",
                                          options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), options.title.c_str());
    if (question)
        gtk_dialog_add_button(GTK_DIALOG(d), options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(), GTK_RESPONSE_OK);
    if (question) gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    keep_on_screen(d, parent);
    return d;
}

} // namespace

std::optional<std::vector<std::string>> GtkDialogs::open(const FileDialogOptions& options) {
    std::optional<std::vector<std::string>> result;
    run_on_main([&] {
        // A plain GTK dialog rather than the native one, whose window is out of reach: it is kept on screen.
        const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.c_str(), GTK_WINDOW(parent_), action, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        add_filters(chooser, options);
        apply_default_path(chooser, options.default_path, false);
        keep_on_screen(dialog, GTK_WINDOW(parent_));
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
                paths.emplace_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
            result = std::move(paths);
        }
        gtk_widget_destroy(dialog);
    });
    return result;
}

std::optional<std::string> GtkDialogs::save(const FileDialogOptions& options) {
    std::optional<std::string> result;
    run_on_main([&] {
        // A plain GTK dialog rather than the native one: the Enter handling needs the dialog itself.
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(options.title.c_str(), GTK_WINDOW(parent_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        confirm_typed_names(dialog);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, options);
        apply_default_path(chooser, options.default_path, true);
        keep_on_screen(dialog, GTK_WINDOW(parent_));
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(chooser);
            if (name) result = name;
            g_free(name);
        }
        gtk_widget_destroy(dialog);
    });
    return result;
}

bool GtkDialogs::ask(const MessageOptions& options) {
    bool yes = false;
    run_on_main([&] {
        GtkWidget* d = new_message_dialog(GTK_WINDOW(parent_), options, true);
        yes = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
        gtk_widget_destroy(d);
    });
    return yes;
}

void GtkDialogs::message(const MessageOptions& options) {
    run_on_main([&] {
        GtkWidget* d = new_message_dialog(GTK_WINDOW(parent_), options, false);
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
    });
}

void GtkDialogs::show(const MessageOptions& options, bool question, std::function<void(bool)> answered) {
    GtkWidget* d = new_message_dialog(GTK_WINDOW(parent_), options, question);
    auto* callback = new std::function<void(bool)>(std::move(answered));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            // Destroying the dialog drops this handler and the callback with it.
            const std::function<void(bool)> answer = *static_cast<const std::function<void(bool)>*>(data);
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (answer) answer(response == GTK_RESPONSE_OK);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags{});
    gtk_window_present(GTK_WINDOW(d));
}

} // namespace platform::dialogs
