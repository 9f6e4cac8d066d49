#pragma once
// Streaming ZIP writer for session archives. Every entry is Deflate level 6,
// made by Unix with mode 100644, stamped with one MS-DOS time (UTC) taken
// when the writer is built, without extra fields, comments or zip64 records.
// Entry data is cut into chunks as it arrives, compressed on worker threads
// (libdeflate) while the next chunks arrive, and joined in order into one
// Deflate stream, so memory stays at a ring of buffers whatever the entry size; sizes and
// CRC are patched into the local header when the entry ends (the output must
// be a seekable file).
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

inline constexpr uint64_t kZipMaxEntrySize = 0xFFFFFFFFull;
// Entry data is compressed in chunks of this size, each on its own: 1 MiB
// keeps the loss at each seam (the 32 KiB window starts empty) near a tenth
// of a percent.
inline constexpr std::size_t kZipChunkSize = 1 << 20;
inline constexpr const char* kLargeFileError = "Large file option has not been set";

// MS-DOS date and time of a UTC moment; outside 1980..2107 gives 1980-01-01 00:00:00.
struct DosTime {
    uint16_t time = 0;
    uint16_t date = (0 << 9) | (1 << 5) | 1;
};
DosTime dos_time_utc(std::time_t t);

class ZipWriter {
public:
    // Writes from the current start of `fd` (not owned). `max_entry_size`
    // lowers the 4 GiB limit for tests.
    explicit ZipWriter(int fd, uint64_t max_entry_size = kZipMaxEntrySize);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the entry in progress, then begins `name`. Errors are the writer's
    // text (an I/O error's system text, or kLargeFileError).
    core::Result<void> start_entry(const std::string& name);
    core::Result<void> write(std::string_view bytes);
    // Ends the last entry and writes the central directory.
    core::Result<void> finish();

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t header_offset = 0;
        uint16_t flags = 0;
    };
    struct Deflater;

    core::Result<void> end_entry();
    // Writes out the oldest chunk in flight once it is compressed.
    core::Result<void> write_oldest();
    core::Result<void> emit(const void* data, std::size_t n);
    core::Result<void> flush();

    int fd_;
    uint64_t max_entry_size_;
    DosTime stamp_;
    std::unique_ptr<Deflater> deflater_;
    std::vector<Entry> entries_;
    bool open_entry_ = false;
    uint64_t written_ = 0; // bytes handed to the file so far (flushed + buffered)
    uint64_t synced_ = 0;  // bytes whose writing to disk has been started
    std::vector<unsigned char> buffer_;
};

} // namespace sessions
