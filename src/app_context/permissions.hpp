#pragma once
// The table of shell facility commands the interface may call. Keys are
// "plugin:<facility>|<command>". The program's own commands are not listed:
// they are allowed for the window without entries.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_context {

struct Permission {
    std::string key;
    bool local_only = true;                   // the application's own pages only
    std::vector<std::string> windows{"main"}; // window-label patterns
    std::vector<std::string> webviews;        // web-view label patterns (none)
};

struct Caller {
    std::string window_label;
    bool local_page = false; // the request comes from a page of our own origin
};

class PermissionTable {
public:
    explicit PermissionTable(std::vector<Permission> entries);

    // The entry for `key`, or nothing when the command is not granted.
    const Permission* find(std::string_view key) const;

    // Empty when `caller` may call `key`; otherwise the refusal text.
    std::string refusal(std::string_view key, const Caller& caller) const;

    // URL patterns the opener may open ("https://*"): a trailing '*' matches
    // any rest, everything else is compared exactly.
    std::span<const std::string> opener_url_scope() const { return opener_scope_; }
    bool opener_may_open(std::string_view url) const;

    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Permission> entries_; // sorted by key
    std::vector<std::string> opener_scope_;
};

// The application's resolved table (window "main" only).
PermissionTable default_permissions();

// True when `name` looks like a facility command ("plugin:x|y").
bool is_facility_command(std::string_view name);

} // namespace app_context
