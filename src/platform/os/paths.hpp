#pragma once
// Where the program's files are.
#include <filesystem>
#include <optional>

namespace platform::os {

// Folder of the running executable.
std::optional<std::filesystem::path> executable_folder();

} // namespace platform::os
