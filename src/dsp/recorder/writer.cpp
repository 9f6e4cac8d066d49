#include "dsp/recorder/writer.hpp"

#include "core/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dsp::recorder {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBatchSamples = 8192;
constexpr std::size_t kPendingReserve = 65536;
constexpr std::size_t kFlushAbove = 32767;
constexpr auto kFlushEvery = 250ms;
constexpr auto kProgressEvery = 250ms;
constexpr auto kEmptyWait = 20ms;
constexpr std::int32_t kI24Min = -8388608;
constexpr std::int32_t kI24Max = 8388607;

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kFrameBytes = 6;

// Writes all of `data` at `offset`; a short write is reported like an error,
// so the caller never counts bytes of a half-written buffer.
core::Result<void> pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::err(core::os_error_text(errno));
        }
        if (n == 0) return core::err("failed to write whole buffer");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

void encode_i24(std::span<const std::int32_t> samples, std::vector<std::uint8_t>& out) {
    out.resize(samples.size() * 3);
    std::uint8_t* p = out.data();
    for (std::int32_t s : samples) {
        const auto v = static_cast<std::uint32_t>(std::clamp(s, kI24Min, kI24Max));
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p += 3;
    }
}

std::uint32_t size_field(std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The writer thread's own state: at most one open file, the samples taken
// from the ring but not yet on disk, and the odd sample that waits for its
// partner so frames stay whole.
class Writer {
public:
    Writer(std::shared_ptr<SampleRing> ring, std::shared_ptr<std::atomic<bool>> recording, EventSender events)
        : ring_(std::move(ring)), recording_(std::move(recording)), events_(std::move(events)),
          last_flush_(Clock::now()), last_progress_(last_flush_) {
        pending_.reserve(kPendingReserve);
        batch_.resize(kBatchSamples);
    }

    void run(const lib::Receiver<RecorderCommand>& commands) {
        for (;;) {
            if (!take_commands(commands)) {
                recording_->store(false);
                end_recording();
                return;
            }
            // Only a Start raises the flag again, so an idle writer sleeps
            // until a command comes instead of polling.
            if (!recording_->load()) {
                if (auto c = commands.recv()) handle(*c);
                continue;
            }
            if (!read_batch()) {
                rest();
                continue;
            }
            const std::uint64_t room = room_left();
            if (room < kFrameBytes) {
                recording_->store(false);
                std::optional<std::string> path = path_;
                if (!end_recording() && path)
                    send(core::RecordingEvent::stopped(std::string(core::kRecordingSizeLimit), *path));
                continue;
            }
            append_batch(room);
            const auto now = Clock::now();
            if (pending_.size() > kFlushAbove || now - last_flush_ >= kFlushEvery) {
                flush();
                last_flush_ = now;
            }
            const std::uint64_t size = file_size();
            if (size != last_progress_size_ && now - last_progress_ >= kProgressEvery) {
                send(core::RecordingEvent::progress(size));
                last_progress_ = now;
                last_progress_size_ = size;
            }
            // A short batch left the ring empty: rest now rather than wake
            // once more only to find it so.
            if (ring_emptied_) rest();
        }
    }

private:
    // Lets the ring fill a little. Commands wait meanwhile: a Stop or a
    // Start drains the ring anyway, so nothing hangs on the delay.
    void rest() { std::this_thread::sleep_for(kEmptyWait); }

    // Handles every queued command; false once no sender is left.
    bool take_commands(const lib::Receiver<RecorderCommand>& commands) {
        for (;;) {
            if (auto c = commands.try_recv()) {
                handle(*c);
                continue;
            }
            if (!commands.is_disconnected()) return true;
            // The last sender may have queued a command before leaving.
            while (auto c = commands.try_recv()) handle(*c);
            return false;
        }
    }

    void handle(const RecorderCommand& c) {
        if (c.kind == RecorderCommand::Kind::Stop) {
            recording_->store(false);
            end_recording();
            return;
        }
        // A Start while recording ends the old file first; without one, the
        // samples taken since the control raised the flag belong to the new
        // file.
        if (fd_ >= 0) end_recording();
        path_ = c.path;
        // Created here, it is removed again when not even its header fits.
        bool created = true;
        int fd = ::open(c.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            fail_start(core::os_error_text(errno));
            return;
        }
        const auto header = wav_header(c.sample_rate);
        if (auto r = pwrite_all(fd, header.data(), header.size(), 0); !r) {
            ::close(fd);
            if (created) ::unlink(c.path.c_str());
            fail_start(r.error());
            return;
        }
        fd_ = fd;
        data_bytes_ = 0;
        send(core::RecordingEvent::started(c.path));
        send(core::RecordingEvent::progress(kWavHeaderBytes));
    }

    void fail_start(const std::string& error) {
        recording_->store(false);
        const std::string path = path_.value_or(std::string());
        end_recording();
        send(core::RecordingEvent::start_failed(error, path));
    }

    // Takes the carried sample and up to a batch from the ring; false when
    // no whole frame is there.
    bool read_batch() {
        batch_len_ = 0;
        if (carry_) {
            batch_[batch_len_++] = *carry_;
            carry_.reset();
        }
        const std::size_t wanted = kBatchSamples - batch_len_;
        const std::size_t got = ring_->pop(batch_.data() + batch_len_, wanted);
        ring_emptied_ = got < wanted;
        batch_len_ += got;
        if (batch_len_ % 2 != 0) carry_ = batch_[--batch_len_];
        return batch_len_ != 0;
    }

    // Moves as much of the batch as `room` bytes allow to the pending samples.
    void append_batch(std::uint64_t room) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(room / 3), batch_len_) & ~std::size_t{1};
        pending_.insert(pending_.end(), batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(take));
    }

    std::uint64_t file_size() const {
        return saturating_add(saturating_add(data_bytes_, 3 * static_cast<std::uint64_t>(pending_.size())),
                              kWavHeaderBytes);
    }

    std::uint64_t room_left() const {
        const std::uint64_t size = file_size();
        return size >= core::kRecordingMaxBytes ? 0 : core::kRecordingMaxBytes - size;
    }

    // Writes the pending samples after the bytes already on disk; on success
    // both size fields follow, so the file is valid WAV whenever the process
    // ends. A failure keeps the samples for the next attempt at the same
    // offset, and its error text.
    bool flush() {
        if (fd_ < 0) return false;
        if (!pending_.empty()) {
            encode_i24(pending_, bytes_);
            if (auto r = pwrite_all(fd_, bytes_.data(), bytes_.size(), kWavHeaderBytes + data_bytes_); !r) {
                write_error_ = r.error();
                return false;
            }
            data_bytes_ = saturating_add(data_bytes_, bytes_.size());
            pending_.clear();
        }
        write_error_.reset();
        (void)finalize_wav(fd_, size_field(data_bytes_));
        return true;
    }

    // Ends the current recording, or the wish for one: what the ring still
    // holds goes in (as far as the size limit allows), the file is written,
    // finished and closed, and whatever could not be written is dropped so
    // the next recording starts clean. Samples that could not be written are
    // reported with the last write error; true when that was sent.
    bool end_recording() {
        while (read_batch()) {
            append_batch(room_left());
        }
        bool reported = false;
        if (fd_ >= 0) {
            const bool written = flush();
            // A failed last write may leave part of a buffer behind the data.
            (void)::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes_));
            (void)finalize_wav(fd_, size_field(data_bytes_));
            ::close(fd_);
            fd_ = -1;
            if (!written && path_) {
                send(core::RecordingEvent::write_failed(write_error_.value_or("failed to write whole buffer"), *path_));
                reported = true;
            }
        }
        pending_.clear();
        carry_.reset();
        write_error_.reset();
        data_bytes_ = 0;
        path_.reset();
        return reported;
    }

    void send(core::RecordingEvent event) { (void)events_.send(std::move(event)); }

    std::shared_ptr<SampleRing> ring_;
    std::shared_ptr<std::atomic<bool>> recording_;
    EventSender events_;
    int fd_ = -1;
    std::optional<std::string> path_;
    std::uint64_t data_bytes_ = 0;
    std::vector<std::int32_t> pending_;
    std::vector<std::int32_t> batch_;  // kBatchSamples places, batch_len_ in use
    std::size_t batch_len_ = 0;
    bool ring_emptied_ = false;
    std::vector<std::uint8_t> bytes_;
    std::optional<std::int32_t> carry_;
    // Why the last flush failed; cleared by one that succeeds.
    std::optional<std::string> write_error_;
    Clock::time_point last_flush_;
    Clock::time_point last_progress_;
    std::uint64_t last_progress_size_ = 0;
};

} // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(h.data() + 0, "RIFF", 4);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 2);
    put_u32(h.data() + 24, sample_rate);
    put_u32(h.data() + 28, static_cast<std::uint32_t>(sample_rate * 48u / 8u));
    put_u16(h.data() + 32, 6);
    put_u16(h.data() + 34, 24);
    std::memcpy(h.data() + 36, "data", 4);
    return h;
}

core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples) {
    if (samples.empty()) return std::uint64_t{0};
    std::vector<std::uint8_t> bytes;
    encode_i24(samples, bytes);
    if (auto r = pwrite_all(fd, bytes.data(), bytes.size(), offset); !r) return std::move(r).take_error();
    return static_cast<std::uint64_t>(bytes.size());
}

core::Result<void> finalize_wav(int fd, std::uint32_t data_bytes) {
    std::uint8_t field[4];
    const std::uint32_t riff =
        data_bytes > std::numeric_limits<std::uint32_t>::max() - 36 ? std::numeric_limits<std::uint32_t>::max()
                                                                    : data_bytes + 36;
    put_u32(field, riff);
    if (auto r = pwrite_all(fd, field, 4, 4); !r) return r;
    put_u32(field, data_bytes);
    return pwrite_all(fd, field, 4, 40);
}

void recorder_thread(lib::Receiver<RecorderCommand> commands, std::shared_ptr<SampleRing> ring,
                     std::shared_ptr<std::atomic<bool>> recording, EventSender events) {
    Writer writer(std::move(ring), std::move(recording), std::move(events));
    writer.run(commands);
}

} // namespace dsp::recorder
