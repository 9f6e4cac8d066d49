/*
 * Unpacks a gzip-compressed tar by streaming it from a libarchive reader to a libarchive disk
 * writer, one entry at a time. The work runs on a short-lived thread whose working folder is the
 * target, while the caller waits and then takes the error text. Each entry passes the count, type
 * and size checks before it is created, and its bytes are counted again as they are written. The
 * first problem ends the run, and entries written before it stay in the folder for the caller to
 * remove.
 */
#include "platform/updater/extract.hpp"

#include <memory>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <unistd.h>

namespace platform::updater {

namespace {

// Neither ownership nor full permissions are asked for, so new files belong to the running user
// and their modes pass through the umask.
constexpr int kSecureFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE |
                             ARCHIVE_EXTRACT_TIME;

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

std::string entry_error(const char* name, const std::string& why) {
    return "the update package's entry `" + std::string(name ? name : "") + "` is refused: " + why;
}

// Counts the bytes actually unpacked, since the size in a header may be absent. `total` runs on
// across entries while `file_bytes` starts anew for each, and both are checked before the block is
// written; a file of exactly the limit passes.
std::string copy_data(archive* in, archive* out, std::uint64_t& total, const ExtractLimits& limits, const char* name) {
    std::uint64_t file_bytes = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r != ARCHIVE_OK) return "the update package is damaged: " + std::string(archive_error_string(in));
        file_bytes += size;
        total += size;
        if (file_bytes > limits.max_file_bytes) return entry_error(name, "the file is too large");
        if (total > limits.max_total_bytes) return "the update package unpacks to more than the allowed size";
        // `offset` puts the block at its own place in the file, so gaps in a sparse file are kept.
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return entry_error(name, archive_error_string(out));
    }
}

// Runs on a thread of its own whose working folder is `into`, so the secure
// flags judge the package's own relative names.
std::string extract_here(const std::filesystem::path& package, const ExtractLimits& limits) {
    Reader in(archive_read_new(), &archive_read_free);
    Reader out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) return "the archive library cannot start";
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), kSecureFlags);
    if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
        return "the update package is not a .tar.gz archive: " + std::string(archive_error_string(in.get()));

    std::size_t entries = 0;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Even a libarchive warning counts as damage here; only a clean header goes on.
        if (r != ARCHIVE_OK) return "the update package is damaged: " + std::string(archive_error_string(in.get()));
        const char* name = archive_entry_pathname(entry);
        // Counted before the other checks, folders included: with a limit of 20000, the 20001st
        // entry is refused.
        if (++entries > limits.max_entries) return "the update package has too many entries";
        const auto type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so the type test alone would let it
        // through.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return entry_error(name, "only files and folders may be unpacked");
        // Refuses an announced oversize before the file is created; copy_data handles the rest.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_file_bytes)
            return entry_error(name, "the file is too large");
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return entry_error(name, archive_error_string(out.get()));
        if (type == AE_IFREG)
            if (std::string e = copy_data(in.get(), out.get(), total, limits, name); !e.empty()) return e;
        // Closes the file and applies its times, so late write errors can show up here.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return entry_error(name, archive_error_string(out.get()));
    }
    if (entries == 0) return "the update package is empty";
    return {};
}

} // namespace

std::string extract_package(const std::filesystem::path& package, const std::filesystem::path& into,
                            const ExtractLimits& limits) {
    // Resolved before the worker changes folder, or a relative `package` would be looked up inside
    // `into`.
    const std::filesystem::path source = std::filesystem::absolute(package);
    std::string error;
    std::thread worker([&] {
        // The working folder becomes this thread's own before it changes.
        if (::unshare(CLONE_FS) != 0 || ::chdir(into.c_str()) != 0) {
            error = "cannot enter the folder the update unpacks into: " + into.string();
            return;
        }
        error = extract_here(source, limits);
    });
    // The worker uses this function's locals by reference, so it must end before they do; `error`
    // is read only after the join.
    worker.join();
    return error;
}

} // namespace platform::updater
