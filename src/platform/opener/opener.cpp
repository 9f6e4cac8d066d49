/*
 * Hands URLs, files and folders to the desktop through GIO. Both open_url and open_path end in
 * launch, the latter after turning its path into a file URI. reveal_item_in_dir first asks a
 * running file manager over the session bus and falls back to open_path on the parent folder.
 */
#include "platform/opener/opener.hpp"

#include <filesystem>

#include <gio/gio.h>

namespace platform::opener {

namespace {

std::string launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    std::string text = error ? error->message : "failed to open";
    g_clear_error(&error);
    return text;
}

std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

} // namespace

std::string open_url(const std::string& url) { return launch(url.c_str()); }

std::string open_path(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "No such file or directory: " + path;
    return launch(file_uri(path).c_str());
}

std::string reveal_item_in_dir(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "No such file or directory: " + path;
    // The file-manager interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const std::string uri = file_uri(path);
        const char* uris[] = {uri.c_str(), nullptr};
        // Without auto-start the call fails when no process owns the name, and it waits at most
        // 2000 ms; either failure leads to the folder fallback below.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Whatever failed on the bus is dropped; only the fallback's result is reported.
    g_clear_error(&error);
    return open_path(std::filesystem::path(path).parent_path().string());
}

} // namespace platform::opener
