/*
 * Opens a ZIP archive through libzip and streams single entries out of it while holding them to
 * the size and CRC the archive declares. ZipReader::open screens the file layout first, then hands
 * the descriptor through stdio to libzip; open_entry looks a name up and builds the entry's state.
 * From there read is the one gate for data: it picks the plain or the Zstandard path and checks
 * the count, and both read_all and copy_to loop over it until it returns 0. An entry reads through
 * the archive's handle, so the ZipReader must stay alive meanwhile.
 */
#include "sessions/zip_reader.hpp"

#include "sessions/files.hpp"
#include "sessions/zip_layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace sessions {
namespace {

constexpr uint16_t kMethodZstd = 93;

std::string zip_error_text(zip_error_t* e) {
    if (zip_error_code_zip(e) == ZIP_ER_CRC) return kInvalidChecksum;
    return zip_error_strerror(e);
}

// Gives libzip's wording for a bare code when no libzip call has filled in an error. The text is
// copied before zip_error_fini, which may free it.
std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

} // namespace

struct ZipReader::Archive {
    zip_t* za = nullptr;
    // Discarding closes the archive without trying to write changes back; the pointer is null
    // until open has succeeded.
    ~Archive() {
        if (za) zip_discard(za);
    }
};

struct ZipEntryReader::Impl {
    std::string name;
    zip_file_t* file = nullptr;
    // Zstandard entries: raw data in, decoded here.
    ZSTD_DStream* zstd = nullptr;
    std::vector<char> in;
    // Bytes from in_pos up to in_size are fetched but not yet decoded; equal values mean a refill
    // is due.
    std::size_t in_pos = 0;
    std::size_t in_size = 0;
    bool source_done = false;
    std::size_t last_hint = 1; // no frame decoded yet
    uint32_t crc = 0;
    uint32_t expected_crc = 0;
    uint64_t produced = 0;
    uint64_t expected_size = 0;

    // Also cleans up after an open_entry that fails halfway, when either handle may still be null.
    ~Impl() {
        if (file) zip_fclose(file);
        if (zstd) ZSTD_freeDStream(zstd);
    }

    // libzip decompresses and verifies the CRC itself here, so a mismatch arrives as a read error.
    core::Result<std::size_t> read_plain(char* buf, std::size_t n) {
        zip_int64_t got = zip_fread(file, buf, n);
        if (got < 0) return core::err(zip_error_text(zip_file_get_error(file)));
        return static_cast<std::size_t>(got);
    }

    // Loops until the decoder yields output, the entry ends or an error occurs, since a call may
    // consume input and produce nothing. It may return fewer than n bytes before the end.
    core::Result<std::size_t> read_zstd(char* buf, std::size_t n) {
        for (;;) {
            if (in_pos == in_size && !source_done) {
                zip_int64_t got = zip_fread(file, in.data(), in.size());
                if (got < 0) return core::err(zip_error_text(zip_file_get_error(file)));
                in_pos = 0;
                in_size = static_cast<std::size_t>(got);
                if (got == 0) source_done = true;
            }
            // Running out of input is not yet the end: the decoder may still hold output that did
            // not fit in buf. Only a hint of 0 as well ends the entry, so empty raw data, where
            // the hint is still 1, counts as truncated.
            const bool drained = source_done && in_pos == in_size;
            // A hint of 0: the last frame is complete and flushed.
            if (drained && last_hint == 0) {
                // A short entry is named as such by the caller.
                if (produced == expected_size && crc != expected_crc) return core::err(kInvalidChecksum);
                return std::size_t{0};
            }
            ZSTD_inBuffer input{in.data(), in_size, in_pos};
            ZSTD_outBuffer output{buf, n, 0};
            const std::size_t r = ZSTD_decompressStream(zstd, &output, &input);
            in_pos = input.pos;
            if (ZSTD_isError(r)) return core::err(std::string("Zstandard data error: ") + ZSTD_getErrorName(r));
            last_hint = r;
            if (output.pos > 0) {
                // The CRC runs on from call to call, so it covers the whole entry whatever the
                // sizes of the reads.
                crc = static_cast<uint32_t>(
                    crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(output.pos)));
                produced += output.pos;
                return output.pos;
            }
            // No input is left and nothing came out, so another round could not make progress.
            if (drained && last_hint != 0) return core::err("Zstandard data is truncated");
        }
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::~ZipEntryReader() = default;
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;

uint64_t ZipEntryReader::size() const { return impl_->expected_size; }

core::Result<std::size_t> ZipEntryReader::read(char* buf, std::size_t n) {
    if (n == 0) return std::size_t{0};
    Impl& im = *impl_;
    // Ask for at most one byte past the declared end: a bomb is caught by
    // its first surplus byte, not after it has been inflated.
    const uint64_t left = im.expected_size - im.produced;
    // With 10 bytes declared, 7 produced and n = 4096, left is 3 and ask is 4; a fourth byte
    // proves a surplus. The extra byte is added only when left < n, so ask never exceeds the
    // buffer.
    const std::size_t ask = left < n ? static_cast<std::size_t>(left) + 1 : n;
    auto got = im.zstd ? im.read_zstd(buf, ask) : im.read_plain(buf, ask);
    if (!got) {
        // libzip reports a short entry as an inconsistency; name the cause.
        if (!im.zstd && im.produced < im.expected_size &&
            zip_error_code_zip(zip_file_get_error(im.file)) == ZIP_ER_INCONS)
            return core::err("entry " + im.name + " holds less data than its declared " +
                             std::to_string(im.expected_size) + " bytes");
        return got;
    }
    if (*got > left)
        return core::err("entry " + im.name + " holds more data than its declared " + std::to_string(im.expected_size) +
                         " bytes");
    // read_zstd has already counted its bytes; adding them here too would count them twice.
    if (!im.zstd) im.produced += *got;
    // Only a 0 marks the end; a short but non-zero read is normal and says nothing about the
    // total.
    if (*got == 0 && im.produced != im.expected_size)
        return core::err("entry " + im.name + " holds less data than its declared " + std::to_string(im.expected_size) +
                         " bytes");
    return got;
}

core::Result<std::string> ZipEntryReader::read_all() {
    try {
        // Reading never goes past the declared size, but the size itself is
        // only trusted for a first reservation of at most 1 MiB: the string
        // grows with the data the entry really holds.
        std::string out;
        // An entry declaring 300 bytes reserves 300, one declaring 3 GiB reserves 1 MiB.
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(impl_->expected_size, 1u << 20)));
        std::vector<char> buf(1 << 16);
        for (;;) {
            auto got = read(buf.data(), buf.size());
            if (!got) return std::move(got).take_error();
            if (*got == 0) return out;
            out.append(buf.data(), *got);
        }
    } catch (const std::bad_alloc&) {
        return core::err(os_error_text(ENOMEM));
    }
}

// Leaves fd open, and on an error what was already written stays in it.
core::Result<void> ZipEntryReader::copy_to(int fd) {
    std::vector<char> buf(1 << 18);
    for (;;) {
        auto got = read(buf.data(), buf.size());
        if (!got) return std::move(got).take_error();
        if (*got == 0) return {};
        const char* p = buf.data();
        std::size_t left = *got;
        // write may accept only part of the buffer, so the rest is offered again from where it
        // stopped.
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return core::err(os_error_text(errno));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
}

ZipReader::ZipReader(std::unique_ptr<Archive> a) : archive_(std::move(a)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

core::Result<ZipReader> ZipReader::open(const std::string& path, uint64_t max_central_directory) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::err("Unable to open " + path + ": " + os_error_text(errno));
    // Checked before libzip, which reads the whole central directory at open.
    const auto problem = check_zip_layout(fd, max_central_directory);
    // Only problems marked refuse stop here; others wait until libzip has tried the file, so that
    // its own error takes precedence.
    if (problem && problem->refuse) {
        ::close(fd);
        return core::err("Invalid session: " + problem->text);
    }
    FILE* fp = ::fdopen(fd, "rb");
    if (!fp) {
        // Saved first, because close may overwrite errno. A failed fdopen leaves the descriptor
        // with us; a successful one gives it to fp.
        int code = errno;
        ::close(fd);
        return core::err("Unable to open " + path + ": " + os_error_text(code));
    }
    zip_error_t error;
    zip_error_init(&error);
    // Offset 0 and length -1 cover the whole file. On success the source owns fp.
    zip_source_t* src = zip_source_filep_create(fp, 0, -1, &error);
    if (!src) {
        std::fclose(fp);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return core::err("Invalid session: " + text);
    }
    // On success the archive takes over the source, so discarding it releases everything below; on
    // failure the source is still ours to free.
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!za) {
        zip_source_free(src); // closes fp
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return core::err("Invalid session: " + text);
    }
    zip_error_fini(&error);
    // libzip accepted the file, but the layout problem found earlier still rejects it.
    if (problem) {
        zip_discard(za);
        return core::err("Invalid session: " + problem->text);
    }
    auto a = std::make_unique<Archive>();
    a->za = za;
    return ZipReader(std::move(a));
}

core::Result<ZipEntryReader> ZipReader::open_entry(const std::string& name) {
    zip_t* za = archive_->za;
    const zip_int64_t idx = zip_name_locate(za, name.c_str(), 0);
    if (idx < 0) return core::err(kEntryNotFound);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
        return core::err(zip_error_text(zip_get_error(za)));

    auto impl = std::make_unique<ZipEntryReader::Impl>();
    impl->name = name;
    // A size libzip does not report counts as 0, so the first byte read is then refused as
    // surplus.
    impl->expected_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    impl->expected_crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    // Encrypted Zstandard entries take the plain path, leaving libzip to handle or reject them.
    const bool zstd = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == kMethodZstd &&
                      (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    // ZIP_FL_COMPRESSED delivers the stored bytes undecoded, which is what read_zstd expects.
    impl->file = zip_fopen_index(za, static_cast<zip_uint64_t>(idx), zstd ? ZIP_FL_COMPRESSED : 0);
    if (!impl->file) return core::err(zip_error_text(zip_get_error(za)));
    if (zstd) {
        impl->zstd = ZSTD_createDStream();
        // An early return here lets Impl's destructor close the file and free the decoder.
        if (!impl->zstd || ZSTD_isError(ZSTD_initDStream(impl->zstd))) return core::err(zip_code_text(ZIP_ER_MEMORY));
        impl->in.resize(ZSTD_DStreamInSize());
    }
    return ZipEntryReader(std::move(impl));
}

// Answers from the archive's directory without opening the entry; an unreported size gives 0, the
// same as for an empty entry.
core::Result<uint64_t> ZipReader::entry_size(const std::string& name) {
    zip_t* za = archive_->za;
    const zip_int64_t idx = zip_name_locate(za, name.c_str(), 0);
    if (idx < 0) return core::err(kEntryNotFound);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
        return core::err(zip_error_text(zip_get_error(za)));
    return (st.valid & ZIP_STAT_SIZE) ? st.size : uint64_t{0};
}

} // namespace sessions
