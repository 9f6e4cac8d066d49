/*
 * Reads the ZIP structures straight from the descriptor and decides whether the archive may go on
 * to libzip. It finds the end record in the file's tail, follows the Zip64 records when the short
 * fields are full, loads the central directory once its size is accepted, and turns each entry
 * into a byte range. Sorting the ranges by start then reveals overlaps in one pass. Damage is
 * reported as unreadable rather than refused; no result means no objection.
 */
#include "sessions/zip_layout.hpp"

#include "sessions/load_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sessions {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

// These readers assemble little-endian values byte by byte and do not check bounds, so the caller
// must know that the bytes exist.
uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t u32(std::string_view b, std::size_t at) { return uint32_t(u16(b, at)) | (uint32_t(u16(b, at + 2)) << 16); }
uint64_t u64(std::string_view b, std::size_t at) { return uint64_t(u32(b, at)) | (uint64_t(u32(b, at + 4)) << 32); }

// Stops at the maximum instead of wrapping, so a sum of huge offsets cannot come out small and
// slip under a comparison.
uint64_t add_sat(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Exactly `n` bytes at `offset`, or nothing.
std::optional<std::string> read_at(int fd, uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 means the file ended before `n` bytes, which counts as failure just like
        // an error.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// The bytes one entry occupies, from its local header up to but not including `end`.
struct Range {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string name;
};

ZipLayoutProblem unreadable() { return {false, "unreadable central directory"}; }

} // namespace

std::optional<ZipLayoutProblem> check_zip_layout(int fd, uint64_t max_central_directory) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return unreadable();
    const auto file_size = static_cast<uint64_t>(st.st_size);

    // The end record sits within the last 22 + 65535 bytes (its comment).
    const std::size_t tail_size = static_cast<std::size_t>(std::min<uint64_t>(file_size, kEndSize + 0xFFFF));
    const uint64_t tail_at = file_size - tail_size;
    auto tail = read_at(fd, tail_at, tail_size);
    if (!tail) return unreadable();
    std::optional<std::size_t> end_at;
    // Searches backwards, so the last fitting record wins. The start value makes the first index
    // tested `tail_size - 22`, which is 0 for a file of just 22 bytes. The comment length must fit
    // too, which weeds out chance signatures near the end.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        if (u32(*tail, i) == kEndSignature && i + kEndSize + u16(*tail, i + 20) <= tail_size) {
            end_at = i;
            break;
        }
    }
    if (!end_at) return unreadable();
    uint64_t count = u16(*tail, *end_at + 10);
    uint64_t cd_size = u32(*tail, *end_at + 12);
    uint64_t cd_offset = u32(*tail, *end_at + 16);
    // All ones in a field means the real value is in the Zip64 end record, found through the
    // 20-byte locator directly before the end record.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        const uint64_t locator_at = tail_at + *end_at;
        if (locator_at < 20) return unreadable();
        auto locator = read_at(fd, locator_at - 20, 20);
        if (!locator || u32(*locator, 0) != kZip64LocatorSignature) return unreadable();
        auto end64 = read_at(fd, u64(*locator, 8), 56);
        if (!end64 || u32(*end64, 0) != kZip64EndSignature) return unreadable();
        count = u64(*end64, 32);
        cd_size = u64(*end64, 40);
        cd_offset = u64(*end64, 48);
    }
    // Must come before the read below, which allocates the whole size at once.
    if (cd_size > max_central_directory)
        return ZipLayoutProblem{true, central_directory_too_large(cd_size, max_central_directory)};
    if (add_sat(cd_offset, cd_size) > file_size) return unreadable();
    auto cd = read_at(fd, cd_offset, static_cast<std::size_t>(cd_size));
    if (!cd) return unreadable();

    std::vector<Range> ranges;
    std::size_t at = 0;
    for (uint64_t k = 0; k < count; ++k) {
        // Each round needs 46 more bytes of directory, so an inflated `count` ends here instead of
        // looping on.
        if (at + kCentralSize > cd->size() || u32(*cd, at) != kCentralSignature) return unreadable();
        uint64_t comp = u32(*cd, at + 20);
        const uint64_t plain = u32(*cd, at + 24);
        const std::size_t name_len = u16(*cd, at + 28), extra_len = u16(*cd, at + 30), comment_len = u16(*cd, at + 32);
        uint64_t local = u32(*cd, at + 42);
        const std::size_t next = at + kCentralSize + name_len + extra_len + comment_len;
        if (next > cd->size()) return unreadable();
        // Zip64 extended information: the 64-bit values of the fields that hold all ones, in this order.
        std::size_t e = at + kCentralSize + name_len;
        const std::size_t extra_end = e + extra_len;
        while (e + 4 <= extra_end) {
            const uint16_t id = u16(*cd, e), len = u16(*cd, e + 2);
            if (e + 4 + len > extra_end) break;
            if (id == 0x0001) {
                std::size_t f = e + 4;
                // Values are present just for the full fields, so each one taken moves `f` on by
                // 8. The plain size is not used later, but has to be stepped over when present, or
                // `comp` would receive it.
                const auto take = [&](uint64_t& field, bool wide) {
                    if (wide && f + 8 <= e + 4 + len) {
                        field = u64(*cd, f);
                        f += 8;
                    }
                };
                uint64_t plain64 = plain;
                take(plain64, plain == 0xFFFFFFFF);
                take(comp, comp == 0xFFFFFFFF);
                take(local, local == 0xFFFFFFFF);
            }
            e += 4 + len;
        }
        Range r;
        r.name = cd->substr(at + kCentralSize, name_len);
        r.start = local;
        // A local header that is not there makes the entry unreadable to
        // libzip as well; it cannot be inflated, so it needs no range.
        auto header = read_at(fd, local, kLocalSize);
        if (header && u32(*header, 0) == kLocalSignature) {
            // The name and extra lengths come from the local header, as its extra field can differ
            // from the central one. Offset 0, a 13-byte name, no extra and 100 compressed bytes
            // end at 143.
            r.end = add_sat(add_sat(local, kLocalSize + u16(*header, 26) + u16(*header, 28)), comp);
            ranges.push_back(std::move(r));
        }
        at = next;
    }

    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    const Range* reach = ranges.empty() ? nullptr : &ranges[0]; // the range that ends last so far
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        // Compares with the furthest end so far, not the previous range: after 0-100 and 10-20, a
        // range at 50 still overlaps the first. Ranges that merely touch are accepted.
        if (ranges[k].start < reach->end)
            return ZipLayoutProblem{true, "entries " + reach->name + " and " + ranges[k].name + " overlap"};
        if (ranges[k].end > reach->end) reach = &ranges[k];
    }
    return std::nullopt;
}

} // namespace sessions
