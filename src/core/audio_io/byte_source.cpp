/*
 * Reads a regular file through a POSIX descriptor behind the ByteSource interface. Opening yields
 * either the system's error or a source that owns the descriptor and closes it when destroyed,
 * while reads and seeks report failures as negated errno values.
 */
#include "core/audio_io/byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/audio_io/file_check.hpp"
#include "core/audio_io/file_stamp.hpp"

namespace core::audio_io {
namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Retries when a signal interrupts the call before any data arrives; a short read is returned
    // as it is.
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return n;
            if (errno != EINTR) return -errno;
        }
    }

    std::int64_t seek(std::int64_t offset, int whence) override {
        const off_t pos = ::lseek(fd_, offset, whence);
        return pos < 0 ? -errno : pos;
    }

    std::int64_t size() const override {
        struct stat st {};
        // Only a regular file has a meaningful st_size, so anything else counts as unknown.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }

    FileStamp stamp() const override { return stamp_of_descriptor(fd_); }

private:
    int fd_;
};

} // namespace

std::string os_error_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the text, possibly not in `buffer`.
    return ::strerror_r(errno_value, buffer, sizeof buffer);
}

Result<std::unique_ptr<ByteSource>> open_file_source(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return Error{fd.error()};
    // Ownership of the descriptor passes here, which is why FileSource cannot be copied: two
    // copies would close it twice.
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(fd.value()));
}

} // namespace core::audio_io
