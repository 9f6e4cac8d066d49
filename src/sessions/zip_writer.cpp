#include "sessions/zip_writer.hpp"

#include "sessions/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <libdeflate.h>
#include <tbb/parallel_for.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace sessions {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// Chunks are compressed independently: 2 MiB keeps the loss at each seam
// (the 32 KiB window starts empty) far below a tenth of a percent.
constexpr std::size_t kChunkSize = 2 << 20;
constexpr int kLevel = 6;
constexpr uint16_t kVersionNeeded = 20;                 // 2.0: Deflate
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;      // Unix
constexpr uint32_t kExternalAttributes = 0100644u << 16;  // regular file rw-r--r--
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

// Chunks a batch holds: enough to keep every core busy, bounded so memory
// stays at a few tens of MB.
std::size_t batch_chunks() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(2 * std::size_t{cores}, 2, 16);
}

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
        if (rc != Z_OK) break;  // damaged, or truncated (no progress: Z_BUF_ERROR)
        if (!(z.data_type & 128)) continue;  // inside a block
        // Between blocks the bits left in the last byte taken are exact (the
        // end of the stream is rounded up to the byte once passed).
        const uint64_t bit = uint64_t{8} * static_cast<uint64_t>(z.next_in - data) - (z.data_type & 7);
        if (z.data_type & 64) end = bit;  // after the last block
        else header = bit;                // the next block starts here
    }
    inflateEnd(&z);
    return ok;
}

} // namespace

struct ZipWriter::Deflater {
    struct Chunk {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
        bool ok = false;
    };
    std::vector<Chunk> chunks;
    std::size_t filled = 0;  // chunks holding data of the current entry

    explicit Deflater(std::size_t n) : chunks(n) {}

    // Compresses one chunk. Every chunk but the entry's last loses its
    // final-block flag and ends on a byte boundary with an empty stored
    // block, as a sync flush would leave it, so the chunks join into one stream.
    static void compress(Chunk& c, bool last) {
        libdeflate_compressor* comp = thread_compressor();
        c.ok = false;
        if (!comp) return;
        c.out.resize(libdeflate_deflate_compress_bound(comp, c.in.size()) + 6);
        const std::size_t n = libdeflate_deflate_compress(comp, c.in.data(), c.in.size(), c.out.data(), c.out.size());
        if (n == 0) return;
        c.out.resize(n);
        if (!last) {
            uint64_t header = 0, end = 0;
            if (!final_block_bits(c.out.data(), n, header, end)) return;
            if (!(c.out[header >> 3] & (1u << (header & 7)))) return;
            c.out[header >> 3] &= static_cast<unsigned char>(~(1u << (header & 7)));
            c.out.resize((end + 7) >> 3);
            const unsigned used = static_cast<unsigned>(end & 7);
            if (used != 0) c.out.back() &= static_cast<unsigned char>((1u << used) - 1);
            // The stored block's 3 header bits (all zero) then padding to the byte.
            if (used == 0 || used > 5) c.out.push_back(0);
            for (unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) c.out.push_back(b);
        }
        c.ok = true;
    }
};

ZipWriter::ZipWriter(int fd, uint64_t max_entry_size)
    : fd_(fd), max_entry_size_(max_entry_size), stamp_(dos_time_utc(std::time(nullptr))),
      deflater_(std::make_unique<Deflater>(batch_chunks())) {
    buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() = default;

core::Result<void> ZipWriter::flush() {
    if (buffer_.empty()) return {};
    int code = 0;
    if (!write_all_at(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(written_ - buffer_.size()), code))
        return core::err(os_error_text(code));
    buffer_.clear();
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
    put16(h, 8);  // Deflate
    put16(h, stamp_.time);
    put16(h, stamp_.date);
    put32(h, 0);  // crc, sizes: patched when the entry ends
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<uint16_t>(name.size()));
    put16(h, 0);  // no extra field
    h.insert(h.end(), name.begin(), name.end());
    if (auto r = emit(h.data(), h.size()); !r) return r;
    entries_.push_back(std::move(e));
    deflater_->filled = 0;
    open_entry_ = true;
    return {};
}

core::Result<void> ZipWriter::deflate_pending(bool last) {
    Deflater& d = *deflater_;
    if (last && d.filled == 0) {
        d.chunks[0].in.clear();  // an empty entry is one empty final block
        d.filled = 1;
    }
    const std::size_t count = d.filled;
    d.filled = 0;
    tbb::parallel_for(std::size_t{0}, count,
                      [&](std::size_t k) { Deflater::compress(d.chunks[k], last && k + 1 == count); });
    Entry& e = entries_.back();
    for (std::size_t k = 0; k < count; ++k) {
        Deflater::Chunk& c = d.chunks[k];
        if (!c.ok) return core::err("compressor failed");
        e.compressed += c.out.size();
        if (e.compressed > 0xFFFFFFFFull) return core::err(kLargeFileError);
        if (auto r = emit(c.out.data(), c.out.size()); !r) return r;
        c.in.clear();
    }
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
        // A chunk is begun only for data that goes into it, so the chunks
        // compressed here are never the entry's last.
        if (d.filled == 0 || d.chunks[d.filled - 1].in.size() == kChunkSize) {
            if (d.filled == d.chunks.size()) {
                if (auto r = deflate_pending(false); !r) return r;
            }
            d.chunks[d.filled].in.reserve(kChunkSize);
            ++d.filled;
        }
        std::vector<unsigned char>& in = d.chunks[d.filled - 1].in;
        const std::size_t take = std::min(bytes.size(), kChunkSize - in.size());
        in.insert(in.end(), bytes.data(), bytes.data() + take);
        bytes.remove_prefix(take);
    }
    return {};
}

core::Result<void> ZipWriter::end_entry() {
    if (!open_entry_) return {};
    open_entry_ = false;
    if (auto r = deflate_pending(true); !r) return r;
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
        put16(cd, 0);  // extra
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attributes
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
    put16(cd, 0);  // comment
    if (auto r = emit(cd.data(), cd.size()); !r) return r;
    return flush();
}

} // namespace sessions
