/*
 * Turns a preset's file name into the path of an existing entry. The name is checked first, then
 * the application's resource folder is tried, then fixed places around the working folder in
 * order, and the first hit wins. The working folder is read only when the resource look-up found
 * nothing, so a failure to read it cannot hide a preset that lies in the resources.
 */
#include "commands/window/preset_path.hpp"

#include "core/os_error.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "sessions/text.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace commands::window {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPresetFolder = "preset-windows";
// The source tree's folder that holds the resources.
constexpr const char* kSourceResources = "resources";

// A slash could lead out of the preset folder, and a leading one would make the path operator drop
// the folder altogether. A NUL would end the name early in stat, so that "a", NUL, "b" would be
// looked up as "a".
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Follows links and accepts an entry of any kind, folders included; a stat that fails for whatever
// reason counts as absent.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string not_found(const std::string& name) { return "Preset not found: " + name; }

core::Result<fs::path> working_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return core::err(core::os_error_text(ec.value()));
    return cwd;
}

} // namespace

core::Result<std::string> resolve_window_preset_path(const ResolveWindowPresetPathArgs& args, globals::AppHandle& app) {
    const std::string& name = args.preset;
    if (!plain_file_name(name)) return core::err(not_found(name));

    auto resource = app.resolve_resource(fs::path(kPresetFolder) / name);
    if (!resource) return std::move(resource).take_error();
    if (entry_exists(*resource)) return sessions::to_utf8_lossy(resource->string());

    auto cwd = working_folder();
    if (!cwd) return std::move(cwd).take_error();
    // Joined part by part and never normalised: ".." stays in the answer.
    const fs::path& w = *cwd;
    const fs::path candidates[] = {
        w / kSourceResources / kPresetFolder / name,
        w / kPresetFolder / name,
        w / ".." / kPresetFolder / name,
        w / ".." / kSourceResources / kPresetFolder / name,
        w / ".." / ".." / kSourceResources / kPresetFolder / name,
        w / "src" / "assets" / kPresetFolder / name,
        w / ".." / "src" / "assets" / kPresetFolder / name,
        w / ".." / ".." / "src" / "assets" / kPresetFolder / name,
    };
    for (const fs::path& candidate : candidates)
        if (entry_exists(candidate)) return sessions::to_utf8_lossy(candidate.string());
    return core::err(not_found(name));
}

} // namespace commands::window
