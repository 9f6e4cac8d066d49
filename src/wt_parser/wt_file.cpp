#include "wt_parser/wt_file.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wt_parser {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly out.size() bytes at `offset`, or fewer at the end of the file.
core::Result<std::size_t> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::err(core::os_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Little-endian floats are the frames' own bytes: read straight into them,
// with no block in between.
core::Result<Waves> read_float_waves(int fd, const SampleLayout& layout) {
    Waves waves;
    waves.wave_size = layout.wave_size;
    waves.frames.assign(layout.wave_count, std::vector<float>(layout.wave_size));
    std::vector<iovec> parts(waves.frames.size());
    for (std::size_t w = 0; w < parts.size(); ++w)
        parts[w] = {waves.frames[w].data(), layout.wave_size * sizeof(float)};
    std::uint64_t offset = layout.offset;
    std::size_t next = 0;
    while (next < parts.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::preadv(fd, parts.data() + next, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::err(core::os_error_text(errno));
        }
        // The file shrank since its length was taken.
        if (n == 0) return core::err(core::os_error_text(EIO));
        offset += static_cast<std::uint64_t>(n);
        // Skip what was filled; a part read halfway goes on from its middle.
        auto left = static_cast<std::size_t>(n);
        while (next < parts.size() && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (left > 0) {
            parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
    return waves;
}

} // namespace

core::Result<Waves> read_wt_file(const std::string& path) {
    // Non-blocking open, so a named pipe without a writer cannot hang us
    // before fstat refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return core::err(core::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return core::err(core::os_error_text(errno));
    if (std::string reason = core::not_regular_file_reason(st.st_mode); !reason.empty())
        return core::err(std::move(reason));
    const auto length = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t head[kMaxHeaderBytes];
    auto got = read_at(fd.get(), head, 0);
    if (!got) return std::move(got).take_error();
    // A file that shrank under us is judged by what could be read.
    const std::uint64_t known_length = *got < sizeof head ? *got : length;
    auto layout = parse_header(std::span<const std::uint8_t>(head, *got), known_length);
    if (!layout) return std::move(layout).take_error();

    if (!layout->int16 && std::endian::native == std::endian::little) return read_float_waves(fd.get(), *layout);

    const auto bytes = static_cast<std::size_t>(layout->block_bytes());
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    auto read = read_at(fd.get(), std::span<std::uint8_t>(block.get(), bytes), layout->offset);
    if (!read) return std::move(read).take_error();
    // The file shrank since its length was taken.
    if (*read < bytes) return core::err(core::os_error_text(EIO));
    return decode_waves(*layout, std::span<const std::uint8_t>(block.get(), bytes));
}

} // namespace wt_parser
