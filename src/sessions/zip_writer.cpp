#include "sessions/zip_writer.hpp"

#include "sessions/files.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <cerrno>
#include <cstring>
#include <libdeflate.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace sessions {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kChunkSize = kZipChunkSize;
// Written data is handed to the disk every few MB, so the final sync of the
// archive waits for little.
constexpr uint64_t kWritebackStep = 8 << 20;
constexpr int kLevel = 6;
constexpr uint16_t kVersionNeeded = 20;                  // 2.0: Deflate
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;       // Unix
constexpr uint32_t kExternalAttributes = 0100644u << 16; // regular file rw-r--r--
constexpr uint16_t kUtf8NameFlag = 1 << 11;

void put16(std::vector<unsigned char>& v, uint16_t x) {
    v.push_back(static_cast<unsigned char>(x & 0xFF));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<unsigned char>((x >> (8 * k)) & 0xFF));
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool write_all_at(int fd, const unsigned char* p, std::size_t n, off_t at, int& code) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

} // namespace

DosTime dos_time_utc(std::time_t t) {
    std::tm tm{};
    DosTime d;
    if (::gmtime_r(&t, &tm) == nullptr) return d;
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return d;
    d.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return d;
}

namespace {

// Compressing threads, and chunks in flight: enough to keep every core
// busy while the next chunks are read, bounded so memory stays near 20 MB.
unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }
std::size_t ring_chunks() { return std::min<std::size_t>(2 * std::size_t{worker_count()} + 2, 12); }

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* thread_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(kLevel));
    return c.get();
}

// Bit offsets, in a complete raw Deflate stream, of the last block's header
// and of the stream's end; found by inflating it block by block.
bool final_block_bits(const unsigned char* data, std::size_t n, uint64_t& header, uint64_t& end) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    thread_local std::vector<unsigned char> sink(1 << 16);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    header = 0;
    end = 0;
    bool ok = false;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        const int rc = ::inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) {
            ok = end != 0;
            break;
        }
        if (rc != Z_OK) break;              // damaged, or truncated (no progress: Z_BUF_ERROR)
        if (!(z.data_type & 128)) continue; // inside a block
        // Between blocks the bits left in the last byte taken are exact (the
        // end of the stream is rounded up to the byte once passed).
        const uint64_t bit = uint64_t{8} * static_cast<uint64_t>(z.next_in - data) - (z.data_type & 7);
        if (z.data_type & 64)
            end = bit; // after the last block
        else
            header = bit; // the next block starts here
    }
    inflateEnd(&z);
    return ok;
}

} // namespace

// Chunks of the entry being written go round a ring: the writer fills one,
// queues it for the workers and, when the ring is full, writes out the
// oldest once it is compressed (compressing it itself if no worker has
// begun it), so output keeps the input's order.
struct ZipWriter::Deflater {
    enum class State { idle, queued, running, done };
    struct Chunk {
        std::vector<unsigned char> in;
        std::unique_ptr<unsigned char[]> out;
        std::size_t out_capacity = 0;
        std::size_t out_size = 0;
        bool last = false;
        bool ok = false;
        State state = State::idle;
    };
    std::vector<Chunk> ring;
    std::size_t oldest = 0;    // first chunk in flight
    std::size_t in_flight = 0; // queued, running or done, not yet written; plus the one filling
    bool filling = false;      // the newest chunk in flight is still taking data

    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::deque<Chunk*> queue;
    std::vector<std::thread> workers;
    bool stopping = false;

    Deflater() : ring(ring_chunks()) {}
    ~Deflater() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work_ready.notify_all();
        for (std::thread& t : workers) t.join();
    }

    Chunk& newest() { return ring[(oldest + in_flight - 1) % ring.size()]; }
    Chunk& oldest_chunk() { return ring[oldest]; }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            Chunk* c = queue.front();
            queue.pop_front();
            c->state = State::running;
            lock.unlock();
            compress(*c);
            lock.lock();
            c->state = State::done;
            work_done.notify_all();
        }
    }

    void submit(Chunk& c, bool last) {
        c.last = last;
        if (workers.empty()) {
            // Without threads the writer compresses each chunk itself when it is due.
            try {
                for (unsigned k = 0; k < worker_count(); ++k) workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
            }
        }
        {
            std::lock_guard lock(mutex);
            c.state = State::queued;
            queue.push_back(&c);
        }
        work_ready.notify_one();
    }

    // Waits for the oldest chunk in flight, compressing it here if it is still queued.
    Chunk& wait_oldest() {
        Chunk& c = oldest_chunk();
        std::unique_lock lock(mutex);
        if (c.state == State::queued) {
            queue.erase(std::find(queue.begin(), queue.end(), &c));
            c.state = State::running;
            lock.unlock();
            compress(c);
            lock.lock();
            c.state = State::done;
        }
        work_done.wait(lock, [&] { return c.state == State::done; });
        return c;
    }

    void release_oldest() {
        Chunk& c = oldest_chunk();
        c.in.clear();
        c.state = State::idle;
        oldest = (oldest + 1) % ring.size();
        --in_flight;
    }

    // Drops every chunk in flight once no worker holds it (after an error).
    void abandon() {
        std::unique_lock lock(mutex);
        queue.clear();
        work_done.wait(lock, [&] {
            return std::none_of(ring.begin(), ring.end(), [](const Chunk& c) { return c.state == State::running; });
        });
        for (Chunk& c : ring) {
            c.state = State::idle;
            c.in.clear();
        }
        in_flight = 0;
        filling = false;
    }

    // Compresses one chunk. Every chunk but the entry's last loses its
    // final-block flag and ends on a byte boundary with an empty stored
    // block, as a sync flush would leave it, so the chunks join into one stream.
    static void compress(Chunk& c) {
        libdeflate_compressor* comp = thread_compressor();
        c.ok = false;
        if (!comp) return;
        const std::size_t bound = libdeflate_deflate_compress_bound(comp, c.in.size()) + 6;
        if (c.out_capacity < bound) {
            c.out = std::make_unique_for_overwrite<unsigned char[]>(bound);
            c.out_capacity = bound;
        }
        unsigned char* out = c.out.get();
        std::size_t n = libdeflate_deflate_compress(comp, c.in.data(), c.in.size(), out, c.out_capacity);
        if (n == 0) return;
        if (!c.last) {
            uint64_t header = 0, end = 0;
            if (!final_block_bits(out, n, header, end)) return;
            if (!(out[header >> 3] & (1u << (header & 7)))) return;
            out[header >> 3] &= static_cast<unsigned char>(~(1u << (header & 7)));
            n = static_cast<std::size_t>((end + 7) >> 3);
            const unsigned used = static_cast<unsigned>(end & 7);
            if (used != 0) out[n - 1] &= static_cast<unsigned char>((1u << used) - 1);
            // The stored block's 3 header bits (all zero) then padding to the byte.
            if (used == 0 || used > 5) out[n++] = 0;
            static constexpr unsigned char kLengths[] = {0x00, 0x00, 0xFF, 0xFF}; // LEN 0, NLEN ~0
            for (const unsigned char b : kLengths) out[n++] = b;
        }
        c.out_size = n;
        c.ok = true;
    }
};

ZipWriter::ZipWriter(int fd, uint64_t max_entry_size)
    : fd_(fd),
      max_entry_size_(max_entry_size),
      stamp_(dos_time_utc(std::time(nullptr))),
      deflater_(std::make_unique<Deflater>()) {
    buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() = default;

core::Result<void> ZipWriter::flush() {
    if (buffer_.empty()) return {};
    int code = 0;
    if (!write_all_at(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(written_ - buffer_.size()), code))
        return core::err(os_error_text(code));
    buffer_.clear();
    // Starts the disk writing what is complete without waiting for it.
    const uint64_t flushed = written_;
    if (flushed - synced_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(flushed - synced_),
                          SYNC_FILE_RANGE_WRITE);
        synced_ = flushed;
    }
    return {};
}

core::Result<void> ZipWriter::emit(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const std::size_t room = kBufferSize - buffer_.size();
        const std::size_t take = n < room ? n : room;
        buffer_.insert(buffer_.end(), p, p + take);
        written_ += take;
        p += take;
        n -= take;
        if (buffer_.size() == kBufferSize) {
            if (auto r = flush(); !r) return r;
        }
    }
    return {};
}

core::Result<void> ZipWriter::start_entry(const std::string& name) {
    if (auto r = end_entry(); !r) return r;
    if (written_ > 0xFFFFFFFFull || entries_.size() >= 0xFFFF) return core::err(kLargeFileError);
    if (name.size() > 0xFFFF) return core::err("entry name too long");

    Entry e;
    e.name = name;
    e.header_offset = written_;
    e.flags = is_ascii(name) ? 0 : kUtf8NameFlag;
    std::vector<unsigned char> h;
    put32(h, 0x04034b50);
    put16(h, kVersionNeeded);
    put16(h, e.flags);
    put16(h, 8); // Deflate
    put16(h, stamp_.time);
    put16(h, stamp_.date);
    put32(h, 0); // crc, sizes: patched when the entry ends
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<uint16_t>(name.size()));
    put16(h, 0); // no extra field
    h.insert(h.end(), name.begin(), name.end());
    if (auto r = emit(h.data(), h.size()); !r) return r;
    entries_.push_back(std::move(e));
    open_entry_ = true;
    return {};
}

core::Result<void> ZipWriter::write_oldest() {
    Deflater& d = *deflater_;
    Deflater::Chunk& c = d.wait_oldest();
    const bool ok = c.ok;
    const std::size_t n = c.out_size;
    Entry& e = entries_.back();
    core::Result<void> r;
    if (!ok)
        r = core::err("compressor failed");
    else if ((e.compressed += n) > 0xFFFFFFFFull)
        r = core::err(kLargeFileError);
    else
        r = emit(c.out.get(), n);
    if (!r) {
        d.abandon();
        return r;
    }
    d.release_oldest();
    return {};
}

core::Result<void> ZipWriter::write(std::string_view bytes) {
    if (!open_entry_) return core::err("no entry started");
    Entry& e = entries_.back();
    if (e.size + bytes.size() > max_entry_size_) return core::err(kLargeFileError);
    e.size += bytes.size();
    e.crc = static_cast<uint32_t>(libdeflate_crc32(e.crc, bytes.data(), bytes.size()));
    Deflater& d = *deflater_;
    while (!bytes.empty()) {
        // A chunk is queued only once data for the next one arrives, so
        // the chunks queued here are never the entry's last.
        if (!d.filling || d.newest().in.size() == kChunkSize) {
            if (d.filling) {
                d.submit(d.newest(), false);
                d.filling = false;
            }
            if (d.in_flight == d.ring.size()) {
                if (auto r = write_oldest(); !r) return r;
            }
            ++d.in_flight;
            d.filling = true;
            d.newest().in.reserve(kChunkSize);
        }
        std::vector<unsigned char>& in = d.newest().in;
        const std::size_t take = std::min(bytes.size(), kChunkSize - in.size());
        in.insert(in.end(), bytes.data(), bytes.data() + take);
        bytes.remove_prefix(take);
    }
    return {};
}

core::Result<void> ZipWriter::end_entry() {
    if (!open_entry_) return {};
    open_entry_ = false;
    Deflater& d = *deflater_;
    if (!d.filling) {
        // An empty entry, or one that ended with its chunk: an empty final block follows.
        if (d.in_flight == d.ring.size()) {
            if (auto r = write_oldest(); !r) return r;
        }
        ++d.in_flight;
        d.newest().in.clear();
    }
    d.submit(d.newest(), true);
    d.filling = false;
    while (d.in_flight > 0)
        if (auto r = write_oldest(); !r) return r;
    const Entry& e = entries_.back();
    std::vector<unsigned char> patch;
    put32(patch, e.crc);
    put32(patch, static_cast<uint32_t>(e.compressed));
    put32(patch, static_cast<uint32_t>(e.size));
    const uint64_t at = e.header_offset + 14;
    const uint64_t flushed = written_ - buffer_.size();
    if (at >= flushed) {
        std::memcpy(buffer_.data() + (at - flushed), patch.data(), patch.size());
        return {};
    }
    if (auto r = flush(); !r) return r;
    int code = 0;
    if (!write_all_at(fd_, patch.data(), patch.size(), static_cast<off_t>(at), code))
        return core::err(os_error_text(code));
    return {};
}

core::Result<void> ZipWriter::finish() {
    if (auto r = end_entry(); !r) return r;
    const uint64_t cd_offset = written_;
    std::vector<unsigned char> cd;
    for (const Entry& e : entries_) {
        put32(cd, 0x02014b50);
        put16(cd, kVersionMadeBy);
        put16(cd, kVersionNeeded);
        put16(cd, e.flags);
        put16(cd, 8);
        put16(cd, stamp_.time);
        put16(cd, stamp_.date);
        put32(cd, e.crc);
        put32(cd, static_cast<uint32_t>(e.compressed));
        put32(cd, static_cast<uint32_t>(e.size));
        put16(cd, static_cast<uint16_t>(e.name.size()));
        put16(cd, 0); // extra
        put16(cd, 0); // comment
        put16(cd, 0); // disk
        put16(cd, 0); // internal attributes
        put32(cd, kExternalAttributes);
        put32(cd, static_cast<uint32_t>(e.header_offset));
        cd.insert(cd.end(), e.name.begin(), e.name.end());
    }
    if (cd_offset > 0xFFFFFFFFull || cd.size() > 0xFFFFFFFFull) return core::err(kLargeFileError);
    const auto cd_size = static_cast<uint32_t>(cd.size());
    put32(cd, 0x06054b50);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, static_cast<uint16_t>(entries_.size()));
    put16(cd, static_cast<uint16_t>(entries_.size()));
    put32(cd, cd_size);
    put32(cd, static_cast<uint32_t>(cd_offset));
    put16(cd, 0); // comment
    if (auto r = emit(cd.data(), cd.size()); !r) return r;
    return flush();
}

} // namespace sessions
