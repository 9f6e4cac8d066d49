/*
 * Opens a regular file, records its size and stamp, and maps it read-only. The shared object owns
 * both the descriptor and the mapping; changed() takes a new stamp from the same descriptor and
 * compares it with the recorded one.
 */
#include "core/audio_io/mapped_file.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/file_check.hpp"
#include "core/audio_io/file_stamp.hpp"

namespace core::audio_io {

Result<std::shared_ptr<const MappedFile>> MappedFile::open(const std::string& path) {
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
    const auto size = static_cast<std::size_t>(st.st_size);
    const FileStamp stamp = stamp_of_descriptor(fd);
    // mmap refuses a length of 0, so an empty file keeps a null pointer, which the destructor
    // tests before unmapping. The object still owns fd.
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(fd, nullptr, 0, stamp));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return Error{os_error_text(e)};
    }
    // Every byte is read soon, by several workers at once.
    ::madvise(data, size, MADV_WILLNEED);
    return std::shared_ptr<const MappedFile>(new MappedFile(fd, static_cast<const std::uint8_t*>(data), size, stamp));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    ::close(fd_);
}

bool MappedFile::changed() const { return changed_while_read(stamp_, stamp_of_descriptor(fd_)); }

} // namespace core::audio_io
