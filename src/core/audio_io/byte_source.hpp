#pragma once
// The bytes the framework decoder reads: a file, or a test double that fails
// on purpose. Kept apart from the decoder so a read error can be told from the
// end of the data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/audio_io/result.hpp"
#include "core/types/file_stamp.hpp"

namespace core::audio_io {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read (0 at the end of the data) or -errno on a read error.
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t size) = 0;
    // New position or -errno. `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Total size in bytes, or -1 when unknown.
    virtual std::int64_t size() const = 0;
    // The file behind the bytes as it is now; "no file" for other sources.
    virtual FileStamp stamp() const { return {}; }
};

// Opens `path` for reading; the error is the operating system's text.
Result<std::unique_ptr<ByteSource>> open_file_source(const std::string& path);

// The operating system's text for an errno value ("No such file or directory").
std::string os_error_text(int errno_value);

} // namespace core::audio_io
