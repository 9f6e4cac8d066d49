#include "dsp/recorder/writer.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace dsp::recorder {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Even, so the writer always takes whole frames from the ring.
constexpr std::size_t kBatchSamples = 8192;
constexpr std::size_t kPendingReserve = 65536;
constexpr std::size_t kFlushAbove = 32767;
constexpr auto kFlushEvery = 250ms;
constexpr auto kProgressEvery = 250ms;
// How long a take waits on an empty ring before looking again; a command
// ends the wait at once. Not 2 ms: at 96 kHz that costs about 5 % of a core
// (400 wake-ups a second) against about 1 % here (bench_recorder), and buys
// nothing, since the ring holds 1.3 s at 96 kHz and the disk is written at
// most every 250 ms anyway.
constexpr auto kEmptyRest = 20ms;

std::uint32_t size_field(std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, std::numeric_limits<std::uint32_t>::max()));
}

class Writer {
public:
    Writer(lib::Receiver<RecorderCommand> commands, std::shared_ptr<RecorderShared> shared, EventSender events,
           WriterOptions options)
        : commands_(std::move(commands)),
          shared_(std::move(shared)),
          events_(std::move(events)),
          options_(std::move(options)),
          last_flush_(Clock::now()),
          last_progress_(last_flush_) {
        pending_.reserve(kPendingReserve);
        batch_.resize(kBatchSamples);
    }

    void run() {
        for (;;) {
            take_round();
            apply_round();
            if (closed_) return end_of_commands();
            if (fd_ >= 0) flush_if_due();
            if (fd_ >= 0) progress_if_due();
            if (batch_len_ != 0) continue;
            // The ring is empty, so every command received is applied: a take
            // rests briefly for more samples, an idle writer sleeps until a
            // command comes (only a start makes samples flow again).
            std::optional<RecorderCommand> c = fd_ >= 0 ? commands_.recv_for(kEmptyRest) : commands_.recv();
            if (c) queued_.push_back(std::move(*c));
        }
    }

private:
    // The commands sent so far and a batch from the ring, under the lock the
    // controls send with: a command still unseen lies at or after every
    // sample taken here.
    void take_round() {
        std::lock_guard lock(shared_->lock);
        while (auto c = commands_.try_recv()) queued_.push_back(std::move(*c));
        closed_ = queued_.empty() && commands_.is_disconnected();
        batch_pos_ = shared_->taken;
        batch_len_ = shared_->ring->pop(batch_.data(), kBatchSamples);
        shared_->taken += batch_len_;
    }

    // The batch's samples go to the take of their position; each command
    // applies once the samples before it are placed. A command whose position
    // lies beyond the batch waits for the next round.
    void apply_round() {
        std::size_t placed = 0;
        const std::uint64_t batch_end = batch_pos_ + batch_len_;
        while (!queued_.empty() && queued_.front().position <= batch_end) {
            const RecorderCommand& c = queued_.front();
            const std::size_t upto = static_cast<std::size_t>(std::max(c.position, batch_pos_) - batch_pos_);
            if (upto > placed) feed(batch_.data() + placed, upto - placed);
            placed = std::max(placed, upto);
            handle(c);
            queued_.pop_front();
        }
        feed(batch_.data() + placed, batch_len_ - placed);
    }

    void handle(const RecorderCommand& c) {
        if (c.kind == RecorderCommand::Kind::Stop) {
            if (fd_ >= 0) end_take();
            return;
        }
        if (fd_ >= 0) end_take();
        auto opened = open_take_within(c.path, options_.open_timeout, options_.open);
        if (!opened) {
            refuse_start(c, opened.error());
            return;
        }
        if (auto header = write_wav_header(opened->fd, c.sample_rate); !header) {
            ::close(opened->fd);
            if (opened->created) ::unlink(c.path.c_str());
            refuse_start(c, header.error());
            return;
        }
        fd_ = opened->fd;
        path_ = c.path;
        generation_ = c.generation;
        data_bytes_ = 0;
        pending_.clear();
        send(core::RecordingEvent::started(c.path));
        send(core::RecordingEvent::progress(kWavHeaderBytes));
        last_progress_ = Clock::now();
        last_progress_size_ = kWavHeaderBytes;
    }

    void refuse_start(const RecorderCommand& c, const std::string& error) {
        drop_wish(c.generation);
        send(core::RecordingEvent::start_failed(error, c.path));
    }

    // Samples of the current take, as far as the size limit allows; without
    // a take they are dropped (rendered while no recording was wanted).
    void feed(const std::int32_t* samples, std::size_t n) {
        if (fd_ < 0 || n == 0) return;
        const std::uint64_t room = room_left();
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(room / 3), n) & ~std::size_t{1};
        pending_.insert(pending_.end(), samples, samples + take);
        if (room_left() < kFrameBytes) end_take_at_limit();
    }

    std::uint64_t room_left() const {
        const std::uint64_t size = kWavHeaderBytes + data_bytes_ + 3 * static_cast<std::uint64_t>(pending_.size());
        return size >= core::kRecordingMaxBytes ? 0 : core::kRecordingMaxBytes - size;
    }

    void flush_if_due() {
        const auto now = Clock::now();
        if (pending_.size() <= kFlushAbove && now - last_flush_ < kFlushEvery) return;
        last_flush_ = now;
        if (!write_pending()) fail_take();
    }

    // The size on disk: what the interface shows is what the file holds.
    void progress_if_due() {
        const auto now = Clock::now();
        const std::uint64_t size = kWavHeaderBytes + data_bytes_;
        if (size == last_progress_size_ || now - last_progress_ < kProgressEvery) return;
        send(core::RecordingEvent::progress(size));
        last_progress_ = now;
        last_progress_size_ = size;
    }

    // Writes the pending whole frames after the data on disk and brings the
    // size fields up to date, so the file is valid WAV whenever the process
    // ends. On a failure the frames that reached the disk whole still count
    // and the error is kept; the caller ends the take.
    bool write_pending() {
        const std::size_t whole = pending_.size() & ~std::size_t{1};
        std::uint64_t written = 0;
        auto r = write_i24_samples(fd_, kWavHeaderBytes + data_bytes_, {pending_.data(), whole}, bytes_, &written);
        if (!r) {
            data_bytes_ += written / kFrameBytes * kFrameBytes;
            write_error_ = r.error();
            return false;
        }
        data_bytes_ += *r;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
        (void)finalize_wav(fd_, size_field(data_bytes_));
        return true;
    }

    // Closes the take's file with its sizes true and nothing behind its last
    // whole frame; false when its last write failed (write_error_ says why).
    bool close_take() {
        const bool written = write_pending();
        // A failed write may leave part of a frame behind the data.
        (void)::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes_));
        (void)finalize_wav(fd_, size_field(data_bytes_));
        ::close(fd_);
        fd_ = -1;
        pending_.clear();
        return written;
    }

    // A stop, or the start of the next take: no event unless samples were lost.
    void end_take() {
        if (!close_take()) send(core::RecordingEvent::write_failed(write_error_, path_));
    }

    // The file is full: it ends, and says so even when its last write failed.
    void end_take_at_limit() {
        drop_wish(generation_);
        const bool written = close_take();
        send(core::RecordingEvent::stopped(std::string(core::kRecordingSizeLimit), path_));
        if (!written) send(core::RecordingEvent::write_failed(write_error_, path_));
    }

    // A write failed mid-take: the take ends at once with what is on disk.
    void fail_take() {
        drop_wish(generation_);
        // Nothing more is written: the failed samples are dropped, not retried.
        pending_.clear();
        (void)close_take();
        send(core::RecordingEvent::write_failed(write_error_, path_));
    }

    // The take asked for by command `generation` is over: the tap stops
    // pushing, unless a later start or stop has been sent meanwhile.
    void drop_wish(std::uint64_t generation) {
        std::lock_guard lock(shared_->lock);
        if (shared_->generation == generation) shared_->recording->store(false);
    }

    // No control is left: what the ring still holds goes to its take, which
    // is then finished.
    void end_of_commands() {
        shared_->recording->store(false);
        do {
            take_round();
            apply_round();
        } while (batch_len_ != 0);
        if (fd_ >= 0) end_take();
    }

    void send(core::RecordingEvent event) { (void)events_.send(std::move(event)); }

    lib::Receiver<RecorderCommand> commands_;
    std::shared_ptr<RecorderShared> shared_;
    EventSender events_;
    WriterOptions options_;
    // Received, not yet applied (their position not reached yet).
    std::deque<RecorderCommand> queued_;
    bool closed_ = false;

    std::vector<std::int32_t> batch_; // kBatchSamples places, batch_len_ in use
    std::size_t batch_len_ = 0;
    std::uint64_t batch_pos_ = 0; // ring position of batch_[0]

    // The current take.
    int fd_ = -1;
    std::string path_;
    std::uint64_t generation_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::vector<std::int32_t> pending_; // taken for it, not yet on disk
    std::vector<std::uint8_t> bytes_;
    std::string write_error_;
    Clock::time_point last_flush_;
    Clock::time_point last_progress_;
    std::uint64_t last_progress_size_ = 0;
};

} // namespace

void recorder_thread(lib::Receiver<RecorderCommand> commands, std::shared_ptr<RecorderShared> shared,
                     EventSender events, WriterOptions options) {
    Writer writer(std::move(commands), std::move(shared), std::move(events), std::move(options));
    writer.run();
}

} // namespace dsp::recorder
