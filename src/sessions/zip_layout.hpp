#pragma once
// A look at a ZIP file's central directory before libzip reads it: refuses
// a directory larger than a session can need (libzip loads it whole) and
// entries whose data ranges overlap (one stored body listed under several
// names would be inflated, and written, once per name).
#include <cstdint>
#include <optional>
#include <string>

namespace sessions {

struct ZipLayoutProblem {
    // True: the archive is refused with `text`. False: the file could not be
    // read as ZIP here; libzip's own error describes it better.
    bool refuse = false;
    std::string text;
};

std::optional<ZipLayoutProblem> check_zip_layout(int fd, uint64_t max_central_directory);

} // namespace sessions
