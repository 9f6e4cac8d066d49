#include "wt_parser/wt_file.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

core::Result<Waves> read_wt_file(const std::string& path) {
    // Non-blocking open, so a named pipe without a writer cannot hang us
    // before fstat refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return core::err(core::os_error_text(errno));
    struct stat st{};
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

    std::vector<std::uint8_t> block(static_cast<std::size_t>(layout->block_bytes()));
    auto read = read_at(fd.get(), block, layout->offset);
    if (!read) return std::move(read).take_error();
    if (*read < block.size()) return core::err(core::os_error_text(EIO));
    auto info = decode_samples(*layout, block);
    if (!info) return std::move(info).take_error();
    return split_waves(std::move(info).value());
}

} // namespace wt_parser
