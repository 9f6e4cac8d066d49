#pragma once
// A whole file mapped read-only into memory.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/audio_io/result.hpp"
#include "core/types/file_stamp.hpp"

namespace core::audio_io {

class MappedFile {
public:
    // Maps `path`; the error is the operating system's text. An empty file
    // maps to an empty view.
    static Result<std::shared_ptr<const MappedFile>> open(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // The file as it was mapped.
    const FileStamp& stamp() const { return stamp_; }
    // Whether the file changed since it was mapped (changed_while_read).
    bool changed() const;

private:
    MappedFile(int fd, const std::uint8_t* data, std::size_t size, FileStamp stamp)
        : fd_(fd), data_(data), size_(size), stamp_(stamp) {}
    int fd_; // kept open to tell whether the file changed
    const std::uint8_t* data_;
    std::size_t size_;
    FileStamp stamp_;
};

} // namespace core::audio_io
