/*
 * Decides which shell commands a page may call and which URLs the opener may open. A static grant
 * list is expanded into "plugin:facility|command" keys, and the table constructor sorts them so
 * that lookups can use binary search. A call is judged in refusal(), which finds the entry and
 * then tests the page's origin and the window label. URLs take a separate path through a scope
 * list fixed in the constructor; window labels and URLs share one pattern matcher. The lookups are
 * const and depend on the order set up at construction.
 */
#include "app_context/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace app_context {

namespace {

// One facility with its command names, still unjoined; default_permissions() turns each pair into
// a full key.
struct Grant {
    std::string_view facility;
    std::initializer_list<std::string_view> commands;
};

// Facility defaults plus the explicit window and web-view grants. Setting the
// title, centring through the window and creating windows are not granted.
const std::initializer_list<Grant> kGrants = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "set_webview_background_color",
      "set_webview_zoom", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_always_on_top",
      "set_background_color",
      "set_closable",
      "set_focus",
      "set_fullscreen",
      "set_maximizable",
      "set_min_size",
      "set_resizable",
      "set_size",
      "show",
      "theme",
      "title"}},
};

bool pattern_matches(std::string_view pattern, std::string_view text) {
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        return text.substr(0, pattern.size()) == pattern;
    }
    return pattern == text;
}

} // namespace

// find() relies on this order; anything that later adds to entries_ has to keep it sorted.
PermissionTable::PermissionTable(std::vector<Permission> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(), [](const Permission& a, const Permission& b) { return a.key < b.key; });
    // unique drops only neighbouring equals, so it must follow the sort. The sort is not stable,
    // so with two entries of the same key it is unspecified which one stays; callers should pass
    // distinct keys.
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Permission& a, const Permission& b) { return a.key == b.key; }),
                   entries_.end());
    opener_scope_ = {"mailto:*", "tel:*", "http://*", "https://*"};
}

const Permission* PermissionTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Permission& p, std::string_view k) { return p.key < k; });
    // lower_bound gives the first key not less than the one asked for, which may be a different
    // one: "plugin:log|lo" lands on "plugin:log|log". The returned pointer refers into entries_
    // and must not outlive the table.
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

// The tests run in a fixed order, so the text names the first obstacle: unknown key, then foreign
// page, then window. An empty string is the permission itself, so callers must test for emptiness.
std::string PermissionTable::refusal(std::string_view key, const Caller& caller) const {
    const Permission* p = find(key);
    if (!p) return std::string(key) + " not allowed. Command not found";
    if (p->local_only && !caller.local_page)
        return std::string(key) + " not allowed on this page: only the application's own pages may call it";
    // One matching pattern is enough; an entry with an empty window list is refused for each
    // window.
    const bool window_ok = std::any_of(p->windows.begin(), p->windows.end(),
                                       [&](const std::string& w) { return pattern_matches(w, caller.window_label); });
    if (!window_ok) return std::string(key) + " not allowed on window \"" + caller.window_label + "\"";
    return {};
}

bool PermissionTable::opener_may_open(std::string_view url) const {
    return std::any_of(opener_scope_.begin(), opener_scope_.end(),
                       [&](const std::string& p) { return pattern_matches(p, url); });
}

PermissionTable default_permissions() {
    std::vector<Permission> entries;
    for (const Grant& g : kGrants)
        for (std::string_view c : g.commands) {
            Permission p;
            // Only the key is set; the page and window limits come from the defaults in
            // Permission, so changing those changes each entry built here. Facility "log" with
            // command "log" becomes "plugin:log|log".
            p.key = "plugin:" + std::string(g.facility) + "|" + std::string(c);
            entries.push_back(std::move(p));
        }
    return PermissionTable(std::move(entries));
}

// Tests the shape only, not whether the command is granted. substr from 0 accepts names shorter
// than seven characters, which then simply compare unequal; "plugin:log" fails for lack of a '|'.
bool is_facility_command(std::string_view name) {
    return name.substr(0, 7) == "plugin:" && name.find('|') != std::string_view::npos;
}

} // namespace app_context
