#include "finder_icon/gtk_icon_provider.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace finder_icon {

namespace {

template <class T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* object) : p(object) {}
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

// The icon the file shows: a custom icon from its metadata (a file URI or a
// theme name), else its content type's icon. nullptr when the file cannot
// be looked at, which counts as showing nothing of its own.
GIcon* file_icon(const std::string& path) {
    GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectRef<GFileInfo> info(g_file_query_info(file.p,
                                                 G_FILE_ATTRIBUTE_STANDARD_ICON
                                                 "," G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE
                                                 ",metadata::custom-icon,metadata::custom-icon-name",
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) return nullptr;
    if (const char* uri = g_file_info_get_attribute_string(info.p, "metadata::custom-icon"); uri && *uri) {
        GObjectRef<GFile> icon_file(g_file_new_for_uri(uri));
        return g_file_icon_new(icon_file.p);
    }
    if (const char* name = g_file_info_get_attribute_string(info.p, "metadata::custom-icon-name"); name && *name)
        return g_themed_icon_new(name);
    // An empty file is typed by its emptiness (as plain text), not by what
    // it holds: it shows nothing of its own.
    if (g_file_info_get_file_type(info.p) == G_FILE_TYPE_REGULAR && g_file_info_get_size(info.p) == 0) return nullptr;
    GIcon* icon = g_file_info_get_icon(info.p);
    return icon ? G_ICON(g_object_ref(icon)) : nullptr;
}

// The icon of the type the file's name suggests, its content unseen.
GIcon* name_type_icon(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    GIcon* icon = g_content_type_get_icon(type);
    g_free(type);
    return icon;
}

class GtkIconProvider final : public IconProvider {
public:
    core::Result<IconPng> icon_png(const std::string& path) override {
        // No display (command-line runs, tests without X): nothing to draw with.
        if (!gdk_display_get_default()) return IconPng{};
        GObjectRef<GIcon> own(file_icon(path));
        if (!own) return IconPng{};
        GObjectRef<GIcon> typed(name_type_icon(path));
        if (typed && g_icon_equal(own.p, typed.p)) return IconPng{};

        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (!theme) return IconPng{};
        GObjectRef<GtkIconInfo> found(
            gtk_icon_theme_lookup_by_gicon(theme, own.p, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
        // The theme knows no picture for it: the waveform stands in.
        if (!found) return IconPng{};
        GObjectRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.p, nullptr));
        if (!pixbuf) return core::err("Failed to create bitmap representation for Finder icon");

        gchar* buffer = nullptr;
        gsize size = 0;
        if (!gdk_pixbuf_save_to_buffer(pixbuf.p, &buffer, &size, "png", nullptr, nullptr))
            return core::err("Failed to encode Finder icon as PNG");
        IconPng png;
        if (size > 0) png = std::string(buffer, size);
        g_free(buffer);
        return png;
    }
};

} // namespace

std::shared_ptr<IconProvider> make_gtk_icon_provider() { return std::make_shared<GtkIconProvider>(); }

} // namespace finder_icon
