/*
 * Opens, fills and finishes the WAV file of a take through a plain descriptor that the caller owns
 * and closes. A take is opened, given a header with zero sizes, and extended at offsets the caller
 * keeps; its size fields can be rewritten at any time. Writes name their offset explicitly, so
 * patching the header does not move the place where samples go. Failed opens and writes come back
 * as error text.
 */
#include "dsp/recorder/wav_file.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/write_target.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp::recorder {

namespace {

constexpr std::int32_t kI24Min = -8388608;
constexpr std::int32_t kI24Max = 8388607;

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Shifting puts the low byte first whatever the host's byte order: 48000 (0xBB80) becomes 80 BB 00
// 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes all of `data` at `offset`; a short write that cannot go on is an
// error. `done` counts the bytes that made it.
core::Result<void> pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                              std::uint64_t& done) {
    done = 0;
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            // Interrupted before anything was written: the same range is tried again.
            if (errno == EINTR) continue;
            return core::err(core::os_error_text(errno));
        }
        // No progress and no errno: reported as a full disk, since looping on would never end.
        if (n == 0) return core::err(core::os_error_text(ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
        done += static_cast<std::uint64_t>(n);
    }
    return {};
}

core::Result<void> pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::uint64_t done = 0;
    return pwrite_all(fd, data, size, offset, done);
}

std::string refusal(const std::string& path, const std::string& reason) {
    return "Unable to create " + path + ": " + reason;
}

} // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate) {
    // Zero-filled, so the size fields at 4 and 40 stay 0 until finalize_wav writes them.
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(h.data() + 0, "RIFF", 4);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 2);
    put_u32(h.data() + 24, sample_rate);
    // Bytes per second, from 48 bits a frame: 48000 * 48 / 8 = 288000.
    put_u32(h.data() + 28, static_cast<std::uint32_t>(sample_rate * 48u / 8u));
    put_u16(h.data() + 32, 6);
    put_u16(h.data() + 34, 24);
    std::memcpy(h.data() + 36, "data", 4);
    return h;
}

core::Result<void> write_wav_header(int fd, std::uint32_t sample_rate) {
    const auto header = wav_header(sample_rate);
    return pwrite_all(fd, header.data(), header.size(), 0);
}

core::Result<TakeFile> open_take(const std::string& path) {
    if (auto checked = core::check_write_target(path); !checked) return std::move(checked).take_error();
    // Non-blocking: a pipe without a reader fails at once instead of waiting
    // for one, whatever sits at the path by now.
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    TakeFile take;
    take.created = true;
    // The exclusive create comes first because only its success proves that this call made the
    // file, and callers remove the file after a failure only then.
    take.fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (take.fd < 0 && errno == EEXIST) {
        take.created = false;
        // Not truncated yet: only once it is known to be a regular file.
        take.fd = ::open(path.c_str(), kFlags | O_CREAT, 0666);
    }
    if (take.fd < 0) return core::err(core::os_error_text(errno));
    // The error text is built before this runs, so close cannot change the errno it reports.
    const auto fail = [&](std::string text) -> core::Result<TakeFile> {
        ::close(take.fd);
        return core::err(std::move(text));
    };
    struct stat st {};
    if (::fstat(take.fd, &st) != 0) return fail(core::os_error_text(errno));
    if (std::string reason = core::not_regular_file_reason(st.st_mode); !reason.empty())
        return fail(refusal(path, reason));
    // Only now is the target known to be a regular file, so emptying it is allowed; a file just
    // created is already empty.
    if (!take.created && ::ftruncate(take.fd, 0) != 0) return fail(core::os_error_text(errno));
    // Non-blocking mode served only the open; the writes that follow use the descriptor without
    // it.
    const int flags = ::fcntl(take.fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(take.fd, F_SETFL, flags & ~O_NONBLOCK);
    return take;
}

core::Result<TakeFile> open_take_within(const std::string& path, std::chrono::milliseconds timeout,
                                        const TakeOpener& open) {
    // Shared by caller and thread, so it outlives whichever finishes first. Under the lock exactly
    // one of two things happens: the result is stored for the caller, or the caller has given up
    // and the thread disposes of the file itself.
    struct Wait {
        std::mutex lock;
        std::condition_variable done;
        std::optional<core::Result<TakeFile>> result;
        bool abandoned = false;
    };
    auto wait = std::make_shared<Wait>();
    try {
        std::thread([wait, path, open] {
            auto r = open(path);
            std::lock_guard lock(wait->lock);
            if (wait->abandoned) {
                if (r) {
                    ::close(r->fd);
                    if (r->created) ::unlink(path.c_str());
                }
                return;
            }
            wait->result = std::move(r);
            wait->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        // This path has no time limit: the caller waits as long as the open takes.
        return open(path); // no thread to spare: open here
    }
    std::unique_lock lock(wait->lock);
    // The predicate covers a result stored before the wait began and spurious wake-ups. On
    // time-out the lock is held again, so setting the flag cannot cross with a result being
    // stored.
    if (!wait->done.wait_for(lock, timeout, [&] { return wait->result.has_value(); })) {
        wait->abandoned = true;
        return core::err(
            refusal(path, "no answer from the file system within " + std::to_string(timeout.count()) + " ms"));
    }
    return std::move(*wait->result);
}

core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples,
                                              std::vector<std::uint8_t>& buffer, std::uint64_t* written) {
    if (written) *written = 0;
    if (samples.empty()) return std::uint64_t{0};
    // Sized anew on each call; a caller that passes the same buffer again saves the allocation.
    buffer.resize(samples.size() * 3);
    std::uint8_t* p = buffer.data();
    for (std::int32_t s : samples) {
        // Clamped while signed, then cast so the shifts work on two's complement bits: 9000000 is
        // held at 8388607 and stored as FF FF 7F, -1 as FF FF FF.
        const auto v = static_cast<std::uint32_t>(std::clamp(s, kI24Min, kI24Max));
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p += 3;
    }
    std::uint64_t done = 0;
    auto r = pwrite_all(fd, buffer.data(), buffer.size(), offset, done);
    // Set before the error return, because the writer needs the count after a failure to keep the
    // whole frames: of 8192 bytes written it counts 8190, which is 1365 frames.
    if (written) *written = done;
    if (!r) return std::move(r).take_error();
    return static_cast<std::uint64_t>(buffer.size());
}

core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples) {
    std::vector<std::uint8_t> buffer;
    return write_i24_samples(fd, offset, samples, buffer);
}

core::Result<void> finalize_wav(int fd, std::uint32_t data_bytes) {
    std::uint8_t field[4];
    // The limit is compared before adding, as the sum would wrap: up to 4294967259 data bytes the
    // field is data + 36, above that it stays at the maximum. The 36 are the header bytes after
    // this field.
    const std::uint32_t riff = data_bytes > std::numeric_limits<std::uint32_t>::max() - 36
                                   ? std::numeric_limits<std::uint32_t>::max()
                                   : data_bytes + 36;
    put_u32(field, riff);
    if (auto r = pwrite_all(fd, field, 4, 4); !r) return r;
    put_u32(field, data_bytes);
    return pwrite_all(fd, field, 4, 40);
}

} // namespace dsp::recorder
