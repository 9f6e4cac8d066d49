#pragma once
// Where the running program is installed, whether it may replace itself, and
// the swap of a new tree for the old one by renames.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace platform::updater {

// Written by `cmake --install` (src/lib/CMakeLists.txt), relative to the
// install's root: only a tree carrying it is ever replaced.
inline constexpr const char* kInstallMarker = "share/tarvix/self-contained-install";
inline constexpr const char* kExecutable = "bin/tarvix";

// The root of the self-contained install that holds `executable` (ROOT/bin/
// tarvix). Refused: a build tree (replacing it would wreck the developer's
// build), a system install under /usr (its files belong to the package
// manager), a tree without the marker, or one the user does not own.
core::Result<std::filesystem::path> locate_install(const std::filesystem::path& executable);

// Where the previous tree is kept after a swap: ROOT's sibling ".NAME.old".
std::filesystem::path previous_tree(const std::filesystem::path& root);

// Puts the unpacked tree `fresh` (a sibling of `root`) in root's place and
// keeps the old tree at previous_tree(root); on failure the old tree stays.
std::string swap_in(const std::filesystem::path& fresh, const std::filesystem::path& root);

// Removes a tree kept by an earlier swap (at the next start).
void discard_previous_tree(const std::filesystem::path& root);

} // namespace platform::updater
