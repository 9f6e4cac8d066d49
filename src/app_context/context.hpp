#pragma once
// The application context: everything the shell needs before it opens the
// window. Built once at start-up from constants of the build, never changed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app_context/asset_table.hpp"
#include "app_context/assets.hpp"
#include "app_context/permissions.hpp"

namespace app_context {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre; // pre-release part, without '-'
    std::string text() const;
};

// Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; throws std::invalid_argument.
Version parse_version(const std::string& text);

// Semantic-version precedence: negative, zero or positive as a < b, a == b,
// a > b (a pre-release sorts before its release; build metadata is ignored).
int compare_versions(const Version& a, const Version& b);

struct PackageInfo {
    std::string name;
    Version version;
    std::string package_name;
    std::vector<std::string> authors;
    std::string description;
};

struct WindowConfig {
    std::string label;
    std::string page; // asset path of the start page, without the leading "/"
    std::string title;
    int inner_width = 1, inner_height = 1; // logical pixels
    bool visible = true, focused = true, resizable = true, decorated = true;
    bool centered = false, fullscreen = false, maximized = false, always_on_top = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints; // with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;                 // Base64 of a minisign public-key file
};

struct AppContext {
    std::string product_name;
    Version version;
    std::string identifier;
    PackageInfo package;
    WindowConfig window;
    std::vector<std::string> bundle_icons;
    UpdaterConfig updater;
    std::string dev_url; // interface dev server of development builds
    PermissionTable permissions;
    Assets assets;
    std::span<const unsigned char> window_icon; // PNG
};

// Builds the context over `table` (and the window icon). Throws on a
// malformed constant.
AppContext build_context(std::span<const StoredAsset> table, std::span<const unsigned char> window_icon);

// The release feed URL for this machine: the endpoint's placeholders filled in.
std::string update_feed_url(const UpdaterConfig& updater, const Version& current, const std::string& target,
                            const std::string& arch);

} // namespace app_context
