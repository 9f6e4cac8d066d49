#pragma once
// Reads session archives: entries stored, Deflate- or bzip2-compressed
// (libzip) and Zstandard-compressed (method 93: raw data from libzip,
// decoded with libzstd, CRC checked here). Entries are found by name
// through the central directory. Whatever the method, an entry yields
// exactly its declared size: more is refused while it streams, before it
// is kept or written.
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace sessions {

inline constexpr const char* kEntryNotFound = "specified file not found in archive";
inline constexpr const char* kInvalidChecksum = "Invalid checksum";

class ZipEntryReader {
public:
    struct Impl;
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);
    ~ZipEntryReader();
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;

    // The uncompressed size the central directory declares.
    uint64_t size() const;
    // Up to `n` bytes; 0 at the end, where the CRC is checked ("Invalid checksum").
    core::Result<std::size_t> read(char* buf, std::size_t n);
    core::Result<std::string> read_all();
    // Streams the rest of the entry into `fd`; errors are the reader's or the system's text.
    core::Result<void> copy_to(int fd);

private:
    std::unique_ptr<Impl> impl_;
};

class ZipReader {
public:
    // "Unable to open {path}: {os error}" or "Invalid session: {reader error}";
    // refuses a central directory above `max_central_directory` bytes and
    // entries whose data overlap.
    static core::Result<ZipReader> open(const std::string& path, uint64_t max_central_directory);
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;

    // Finds and opens an entry; errors are the reader's text (kEntryNotFound
    // for an absent name, libzip's description for an unsupported method or
    // an encrypted entry).
    core::Result<ZipEntryReader> open_entry(const std::string& name);
    // Declared uncompressed size of an entry; kEntryNotFound for an absent name.
    core::Result<uint64_t> entry_size(const std::string& name);

private:
    struct Archive;
    explicit ZipReader(std::unique_ptr<Archive> a);
    std::unique_ptr<Archive> archive_;
};

} // namespace sessions
