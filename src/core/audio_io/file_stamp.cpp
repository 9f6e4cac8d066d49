/*
 * Condenses what stat or fstat reports into a FileStamp, so that one stamp taken at the start of a
 * read and one at the end show whether the file changed.
 */
#include "core/audio_io/file_stamp.hpp"

#include <sys/stat.h>

namespace core::audio_io {
namespace {

FileStamp stamp_of(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005. The cast comes
    // first so that the multiplication runs in 64 bits.
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

} // namespace

FileStamp stamp_of_path(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return stamp_of(st);
}

FileStamp stamp_of_descriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return stamp_of(st);
}

bool changed_while_read(const FileStamp& start, const FileStamp& end) {
    return start.exists != end.exists || start.size != end.size || start.modified_ns != end.modified_ns ||
           start.changed_ns != end.changed_ns;
}

std::string changed_while_decoding_error() {
    return "The file changed while it was being decoded; decode it again once it is complete.";
}

} // namespace core::audio_io
