/*
 * Keeps one descriptor open for the object's lifetime and serves positioned reads from it. The
 * size and stamp are taken once at opening, and changed() compares that stamp with a new one from
 * the same descriptor.
 */
#include "core/audio_io/opened_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/file_check.hpp"
#include "core/audio_io/file_stamp.hpp"

namespace core::audio_io {

Result<std::shared_ptr<const OpenedFile>> OpenedFile::open(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return Error{opened.error()};
    const int fd = opened.value();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close(), which may overwrite errno.
        const int e = errno;
        ::close(fd);
        return Error{os_error_text(e)};
    }
    return std::shared_ptr<const OpenedFile>(
        new OpenedFile(fd, static_cast<std::uint64_t>(st.st_size), stamp_of_descriptor(fd)));
}

OpenedFile::~OpenedFile() { ::close(fd_); }

bool OpenedFile::changed() const { return changed_while_read(stamp_, stamp_of_descriptor(fd_)); }

std::int64_t OpenedFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so threads can
        // share fd_. It may return less than asked, hence the loop.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already copied by earlier passes are not reported when a later one fails.
            return -errno;
        }
        // End of file: the caller gets the short count.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

void OpenedFile::will_need(std::uint64_t offset, std::uint64_t length) const {
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

} // namespace core::audio_io
