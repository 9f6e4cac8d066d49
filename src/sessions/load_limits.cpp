/*
 * Checks declared sizes against the load limits, words the refusals and adds up the size of a
 * central directory.
 */
#include "sessions/load_limits.hpp"

namespace sessions {

std::string entry_too_large(const std::string& name, uint64_t size, uint64_t limit, const char* kind) {
    return "entry " + name + " declares " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
           " " + kind + " can need";
}

std::string central_directory_too_large(uint64_t size, uint64_t limit) {
    return "central directory of " + std::to_string(size) + " bytes is larger than a session archive needs (at most " +
           std::to_string(limit) + ")";
}

// A single entry "manifest.json" counts 46 + 13 = 59 bytes; the end record that closes the
// directory is not included.
uint64_t central_directory_bytes(const std::vector<std::string>& names) {
    constexpr uint64_t kHeader = 46; // a central directory record without name, extra field or comment
    uint64_t total = 0;
    for (const std::string& name : names) total += kHeader + name.size();
    return total;
}

std::optional<std::string> MemoryBudget::take(const std::string& name, uint64_t size, uint64_t limit,
                                              const char* kind) {
    if (size > limit) return entry_too_large(name, size, limit, kind);
    // used_ never passes total_limit_, so the subtraction cannot wrap, while used_ + size could.
    // With a total of 100 and 90 used, 20 is refused and used_ stays 90.
    if (size > total_limit_ - used_)
        return "entry " + name + " would take the entries kept in memory past " + std::to_string(total_limit_) +
               " bytes";
    used_ += size;
    return std::nullopt;
}

} // namespace sessions
