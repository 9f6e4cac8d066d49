#pragma once
// Where the program's files are.
#include <filesystem>
#include <optional>

namespace platform::os {

// Folder of the running executable.
std::optional<std::filesystem::path> executable_folder();

// "resources" beside the executable (a build tree), else
// "<prefix>/share/tarvix" of an installed program.
std::optional<std::filesystem::path> resource_folder();

} // namespace platform::os
