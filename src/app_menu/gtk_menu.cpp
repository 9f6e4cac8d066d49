/*
 * Turns the menu data from menu_bar() into GTK widgets and routes their activation back to the
 * application. The builder checks its inputs, decodes the icon, attaches a shared context to the
 * window and then creates the items, whose handlers receive that context. Ordinary items carry
 * their id as object data and pass it to handle_app_menu_event(); the about item opens a dialog
 * from the context instead.
 */
#include "app_menu/gtk_menu.hpp"

#include <gtk/gtk.h>

namespace app_menu {

namespace {

// Shared by the handlers of one menu bar and owned by the window. It holds a reference on icon,
// but host is only borrowed.
struct MenuContext {
    MenuHost* host;
    GtkWindow* window;
    AboutInfo about;
    GdkPixbuf* icon;
};

// Runs for clicks and for accelerators alike, since both raise "activate". The id string belongs
// to the item and is freed with it.
void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* ctx = static_cast<MenuContext*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarvix-menu-id"));
    if (id) handle_app_menu_event(*ctx->host, id);
}

void on_about_activate(GtkMenuItem*, gpointer data) {
    auto* ctx = static_cast<MenuContext*>(data);
    // GTK expects the author list to end in a null pointer, as does the property list of the call
    // below.
    const char* authors[] = {ctx->about.author.c_str(), nullptr};
    gtk_show_about_dialog(ctx->window, "program-name", ctx->about.display_name.c_str(), "version",
                          ctx->about.version.c_str(), "authors", authors, "website", ctx->about.website.c_str(),
                          "copyright", ctx->about.rights.c_str(), "logo", ctx->icon, nullptr);
}

// Returns a reference the caller must release, or null with error filled in.
GdkPixbuf* decode_icon(std::span<const unsigned char> png, std::string& error) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    GdkPixbuf* pixbuf = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out; without this extra reference the image would go
        // away with the loader below.
        if (pixbuf) g_object_ref(pixbuf);
    }
    // The message has to be copied before g_clear_error frees it. A loader that reports no error
    // but yields no image gives "no image".
    if (!pixbuf) error = std::string("default window icon cannot be read: ") + (err ? err->message : "no image");
    g_clear_error(&err);
    if (loader) g_object_unref(loader);
    return pixbuf;
}

} // namespace

std::string build_custom_menu(MenuHost& host, void* window_ptr, void* container_ptr, const AboutInfo& about) {
    // The GTK type checks also reject null pointers, so nothing is attached to the window before
    // both arguments have been verified.
    if (!GTK_IS_WINDOW(window_ptr)) return "menu needs a window";
    if (!GTK_IS_BOX(container_ptr)) return "menu needs a container";
    if (about.icon_png.empty()) return "default window icon missing";
    auto* window = GTK_WINDOW(window_ptr);

    std::string error;
    GdkPixbuf* icon = decode_icon(about.icon_png, error);
    if (!icon) return error;
    gtk_window_set_default_icon(icon);
    // Lives as long as the window: the bar is built once and never removed.
    auto* ctx = new MenuContext{&host, window, about, icon};
    // GLib runs the deleter when the window is finalized, and also when the same key is set again.
    // A second call for one window would therefore free the context that the first bar's handlers
    // still use.
    g_object_set_data_full(G_OBJECT(window), "tarvix-menu-context", ctx, [](gpointer p) {
        auto* c = static_cast<MenuContext*>(p);
        g_object_unref(c->icon);
        delete c;
    });

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_widget_set_name(bar, "tarvix-menu-bar");

    for (const Menu& menu : menu_bar()) {
        GtkWidget* top = gtk_menu_item_new_with_label(menu.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        for (const MenuItem& item : menu.items) {
            GtkWidget* w = nullptr;
            switch (item.kind) {
                case ItemKind::Separator: w = gtk_separator_menu_item_new(); break;
                case ItemKind::About:
                    w = gtk_menu_item_new_with_label(item.label.c_str());
                    g_signal_connect(w, "activate", G_CALLBACK(on_about_activate), ctx);
                    break;
                case ItemKind::Item: {
                    w = gtk_menu_item_new_with_label(item.label.c_str());
                    gtk_widget_set_name(w, item.id.c_str());
                    // The item gets its own copy of the id, released through g_free along with the
                    // item.
                    g_object_set_data_full(G_OBJECT(w), "tarvix-menu-id", g_strdup(item.id.c_str()), g_free);
                    g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), ctx);
                    if (!item.accelerator.empty()) {
                        const std::string gtk_accel = gtk_accelerator(item.accelerator);
                        guint key = 0;
                        GdkModifierType mods{};
                        gtk_accelerator_parse(gtk_accel.c_str(), &key, &mods);
                        // The parser reports failure as key 0. An accelerator that
                        // gtk_accelerator() does not know arrives here as an empty string and ends
                        // the same way; "Cmd+Q" arrives as "<Control>q" and passes.
                        if (key == 0) return "invalid accelerator `" + item.accelerator + "` for " + item.label;
                        gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
                    }
                    break;
                }
            }
            if (!w) return "failed to create menu item " + item.label;
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // The window and the submenus hold their own references to the group, so the local one can go.
    g_object_unref(accel);
    gtk_box_pack_start(GTK_BOX(container_ptr), bar, FALSE, FALSE, 0);
    // Packing puts the bar behind children already in the box; moving it to position 0 places it
    // on top.
    gtk_box_reorder_child(GTK_BOX(container_ptr), bar, 0);
    gtk_widget_show_all(bar);
    return {};
}

} // namespace app_menu
