#pragma once
// A regular file open for reading at any offset, by several threads at once.
// Reads copy the bytes out, so a file cut short while it is read only gives
// short reads, never a fault (as a mapping of it would).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/audio_io/result.hpp"
#include "core/types/file_stamp.hpp"

namespace core::audio_io {

class OpenedFile {
public:
    // Opens `path` (open_regular_file); the error is the operating system's text.
    static Result<std::shared_ptr<const OpenedFile>> open(const std::string& path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // The file as it was opened.
    const FileStamp& stamp() const { return stamp_; }
    // Whether the file changed since it was opened (changed_while_read).
    bool changed() const;

    // Fills `out` from `offset` on: the bytes read, fewer only at the end of
    // the file, or -errno on a read error.
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Starts reading [offset, offset + length) into the page cache ahead of
    // the reads; a hint only.
    void will_need(std::uint64_t offset, std::uint64_t length) const;

private:
    OpenedFile(int fd, std::uint64_t size, FileStamp stamp) : fd_(fd), size_(size), stamp_(stamp) {}
    int fd_;
    std::uint64_t size_;
    FileStamp stamp_;
};

} // namespace core::audio_io
