#include "sessions/zip_writer.hpp"

#include "sessions/files.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

namespace sessions {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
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

struct ZipWriter::Deflater {
    z_stream z{};
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

ZipWriter::ZipWriter(int fd, uint64_t max_entry_size)
    : fd_(fd), max_entry_size_(max_entry_size), stamp_(dos_time_utc(std::time(nullptr))),
      deflater_(std::make_unique<Deflater>()) {
    buffer_.reserve(kBufferSize);
    zout_.resize(1 << 18);
    // Raw deflate (no zlib header) at level 6, the compressor's default.
    deflater_->ready = deflateInit2(&deflater_->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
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
    if (!deflater_->ready) return core::err("compressor could not be initialised");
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
    deflateReset(&deflater_->z);
    open_entry_ = true;
    return {};
}

core::Result<void> ZipWriter::deflate_chunk(std::string_view bytes, bool last) {
    Entry& e = entries_.back();
    z_stream& z = deflater_->z;
    // zlib counts in uInt; feed at most 1 GiB per call.
    std::size_t offset = 0;
    do {
        const std::size_t take = std::min<std::size_t>(bytes.size() - offset, std::size_t{1} << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
        z.avail_in = static_cast<uInt>(take);
        offset += take;
        const int mode = (last && offset == bytes.size()) ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = zout_.data();
            z.avail_out = static_cast<uInt>(zout_.size());
            rc = ::deflate(&z, mode);
            if (rc == Z_STREAM_ERROR) return core::err("compressor failed");
            const std::size_t produced = zout_.size() - z.avail_out;
            e.compressed += produced;
            if (e.compressed > 0xFFFFFFFFull) return core::err(kLargeFileError);
            if (auto r = emit(zout_.data(), produced); !r) return r;
        } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    } while (offset < bytes.size());
    return {};
}

core::Result<void> ZipWriter::write(std::string_view bytes) {
    if (!open_entry_) return core::err("no entry started");
    Entry& e = entries_.back();
    if (e.size + bytes.size() > max_entry_size_) return core::err(kLargeFileError);
    e.size += bytes.size();
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t take = std::min<std::size_t>(bytes.size() - offset, std::size_t{1} << 30);
        e.crc = static_cast<uint32_t>(
            crc32(e.crc, reinterpret_cast<const Bytef*>(bytes.data() + offset), static_cast<uInt>(take)));
        offset += take;
    }
    return deflate_chunk(bytes, false);
}

core::Result<void> ZipWriter::end_entry() {
    if (!open_entry_) return {};
    open_entry_ = false;
    if (auto r = deflate_chunk({}, true); !r) return r;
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
