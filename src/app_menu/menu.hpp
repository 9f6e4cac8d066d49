#pragma once
// The native menu bar as data, and what each menu id does.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace app_menu {

enum class ItemKind { Item, Separator, About };

struct MenuItem {
    ItemKind kind = ItemKind::Item;
    std::string label;
    std::string id;          // empty for separators and the about item
    std::string accelerator; // shell notation ("CmdOrCtrl+="); empty for none
};

struct Menu {
    std::string label;
    std::vector<MenuItem> items;
};

// The bar, menus left to right.
const std::vector<Menu>& menu_bar();

// "Cmd+Q" / "CmdOrCtrl+=" -> GTK's "<Control>q" / "<Control>equal"; empty when
// the text is not an accelerator we know.
std::string gtk_accelerator(std::string_view accelerator);

struct MenuAction {
    enum Kind { None, Quit, Emit, OpenManual } kind = None;
    std::string event; // for Emit
};

// Ids are compared exactly; unknown ids do nothing.
MenuAction action_for(std::string_view id);

struct ManualLocations {
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> executable_folder;
    std::optional<std::filesystem::path> working_folder;
};

// Candidates in the order they are tried; bases that are unknown are skipped.
std::vector<std::filesystem::path> manual_candidates(const ManualLocations& where);
std::optional<std::filesystem::path> find_user_manual(const ManualLocations& where);

// What the handler needs from the application.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void exit(int code) = 0;
    // "" or the opener's error text.
    virtual std::string open_path(const std::string& path) = 0;
    virtual ManualLocations manual_locations() = 0;
    virtual std::ostream& error_stream() = 0;
};

// Runs on the main thread for every activated menu item.
void handle_app_menu_event(MenuHost& host, std::string_view id);

} // namespace app_menu
