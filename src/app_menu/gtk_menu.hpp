#pragma once
// Builds the native menu bar with GTK. No GTK types in this header.
#include <span>
#include <string>

#include "app_menu/menu.hpp"

namespace app_menu {

struct AboutInfo {
    std::string display_name;
    std::string version;
    std::string author;
    std::string website;
    std::string rights;
    std::span<const unsigned char> icon_png; // the default window icon, required
};

// Builds the bar, packs it at the top of `container` (a GtkBox) and installs
// the accelerators on `window` (a GtkWindow). `host` must outlive the window.
// "" or the first error met.
std::string build_custom_menu(MenuHost& host, void* window, void* container, const AboutInfo& about);

} // namespace app_menu
