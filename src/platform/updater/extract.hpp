#pragma once
// Unpacks an update package (a .tar.gz of the install tree) into a fresh
// folder with libarchive's secure extraction: no absolute paths, no "..", no
// writing through symbolic links; only regular files and folders; bounded
// in entries and bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::updater {

struct ExtractLimits {
    std::size_t max_entries = 20000;
    std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
    std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
};

// Extracts `package` into the empty folder `into`; "" or the error text.
std::string extract_package(const std::filesystem::path& package, const std::filesystem::path& into,
                            const ExtractLimits& limits = {});

} // namespace platform::updater
