/*
 * Holds the menu bar as plain data and carries out what an activated item asks for. An id is first
 * translated by action_for() into a small action, and handle_app_menu_event() then calls the host
 * to quit, emit an event or open the manual. The manual is searched for in an ordered list of
 * folders. Accelerator texts are converted to GTK's notation separately, when the widgets are
 * built.
 */
#include "app_menu/menu.hpp"

#include <cctype>

namespace app_menu {

namespace fs = std::filesystem;

// Built on the first call and kept until the program ends, so references into it stay valid. The
// values in each item are kind, label, id and accelerator, in that order; a non-empty id needs a
// matching entry in action_for() or the item does nothing.
const std::vector<Menu>& menu_bar() {
    // "Hide VQM Tarvix" and "Hide Others" have no counterpart on Linux desktops.
    static const std::vector<Menu> bar = {
        {"VQM Tarvix",
         {{ItemKind::About, "About VQM Tarvix", "", ""},
          {ItemKind::Separator, "", "", ""},
          {ItemKind::Item, "Quit VQM Tarvix", "Quit", "Cmd+Q"}}},
        {"File",
         {{ItemKind::Item, "New", "NewSession", "Cmd+N"},
          {ItemKind::Separator, "", "", ""},
          {ItemKind::Item, "Open Session", "Load", "Cmd+O"},
          {ItemKind::Item, "Save Session", "Save", "Cmd+S"}}},
        {"Actions", {{ItemKind::Item, "Check for Updates", "UpdateCheck", ""}}},
        {"View",
         {{ItemKind::Item, "Zoom In", "ViewFontSizeUp", "CmdOrCtrl+="},
          {ItemKind::Item, "Zoom Out", "ViewFontSizeDown", "CmdOrCtrl+-"},
          {ItemKind::Separator, "", "", ""},
          {ItemKind::Item, "Reset Zoom", "ViewZoomReset", "CmdOrCtrl+0"}}},
        {"Help",
         {{ItemKind::Item, "User Manual\u2026", "OpenUserManualApp", ""},
          {ItemKind::Item, "Restart Onboarding Tour", "RestartOnboardingTour", ""}}},
    };
    return bar;
}

// Peels modifiers off the front up to the last separator and treats what remains as the key.
// "Cmd+Shift+S" gives "<Control>", then "<Shift>", then "s", so "<Control><Shift>s". A key without
// a modifier, an unknown modifier or a longer key name such as "F5" yields an empty string.
std::string gtk_accelerator(std::string_view accelerator) {
    std::string out;
    std::string_view rest = accelerator;
    while (true) {
        // Searching from index 1 leaves a plus at the start of the rest alone: after "CmdOrCtrl+"
        // is taken from "CmdOrCtrl++", the rest is "+" and the loop ends.
        const auto plus = rest.find('+', 1); // "CmdOrCtrl++" would name the plus key
        if (plus == std::string_view::npos) break;
        const std::string_view mod = rest.substr(0, plus);
        if (mod == "Cmd" || mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control")
            out += "<Control>";
        else if (mod == "Shift")
            out += "<Shift>";
        else if (mod == "Alt" || mod == "Option")
            out += "<Alt>";
        else
            return {};
        rest = rest.substr(plus + 1);
    }
    if (out.empty() || rest.empty()) return {};
    if (rest == "=") return out + "equal";
    if (rest == "-") return out + "minus";
    if (rest == "+") return out + "plus";
    // The casts matter because the character functions are undefined for negative char values.
    if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])))
        return out + static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    return {};
}

// Also accepts ids that the bar does not list, such as "SimulateUpdate" and "OpenUserManual". The
// table is scanned in order, and an id found nowhere returns the default action, None.
MenuAction action_for(std::string_view id) {
    static const std::pair<std::string_view, std::string_view> kEvents[] = {
        {"Load", "load-session"},
        {"Save", "save-session"},
        {"NewSession", "new-session"},
        {"NewSessionKeepSources", "new-session-keep-sources"},
        {"UpdateCheck", "update-check"},
        {"SimulateUpdate", "simulate-update"},
        {"RealUpdateDryRun", "real-update-dry-run"},
        {"ViewFontSizeUp", "view-font-size-up"},
        {"ViewFontSizeDown", "view-font-size-down"},
        {"ViewZoomReset", "view-zoom-reset"},
        {"RestartOnboardingTour", "restart-onboarding-tour"},
    };
    if (id == "Quit") return {MenuAction::Quit, {}};
    if (id == "OpenUserManualApp" || id == "OpenUserManual") return {MenuAction::OpenManual, {}};
    for (const auto& [item, event] : kEvents)
        if (item == id) return {MenuAction::Emit, std::string(event)};
    return {};
}

// Builds paths without touching the disk. An executable folder "/a/bin" gives "/a/bin/docs/..."
// and then "/a/bin/../docs/...", so a docs folder beside bin is found too. Order decides which
// copy wins when several exist.
std::vector<fs::path> manual_candidates(const ManualLocations& where) {
    const fs::path docs_file = fs::path("docs") / "TarvixUserManualLatest.pdf";
    std::vector<fs::path> out;
    if (where.resource_folder) {
        out.push_back(*where.resource_folder / docs_file);
        out.push_back(*where.resource_folder / "TarvixUserManualLatest.pdf");
    }
    if (where.executable_folder) {
        out.push_back(*where.executable_folder / docs_file);
        out.push_back(*where.executable_folder / ".." / docs_file);
    }
    if (where.working_folder) out.push_back(*where.working_folder / docs_file);
    return out;
}

std::optional<fs::path> find_user_manual(const ManualLocations& where) {
    for (const fs::path& p : manual_candidates(where)) {
        std::error_code ec;
        // With the error code overload, a missing or unreadable path counts as false instead of
        // throwing, and the search moves on. A directory of that name is passed over as well.
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

void handle_app_menu_event(MenuHost& host, std::string_view id) {
    const MenuAction action = action_for(id);
    switch (action.kind) {
        case MenuAction::Quit: host.exit(0); break;
        // The payload is JSON text, so this sends the boolean true, not a string.
        case MenuAction::Emit: host.emit(action.event, "true"); break;
        case MenuAction::OpenManual: {
            auto manual = find_user_manual(host.manual_locations());
            if (!manual) {
                host.error_stream() << "user manual not found in expected resource locations\n";
                break;
            }
            const std::string path = manual->string();
            // A failure is only written to the error stream; nothing is returned to the menu.
            if (std::string error = host.open_path(path); !error.empty())
                host.error_stream() << "failed to open user manual at " << path << ": " << error << "\n";
            break;
        }
        case MenuAction::None: break;
    }
}

} // namespace app_menu
