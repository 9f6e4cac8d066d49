#pragma once
// Reads session archives: entries stored, Deflate- or bzip2-compressed
// (libzip) and Zstandard-compressed (method 93: raw data from libzip,
// decoded with libzstd, CRC checked here). Entries are found by name
// through the central directory.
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
    // "Unable to open {path}: {os error}" or "Invalid session: {reader error}".
    static core::Result<ZipReader> open(const std::string& path);
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;

    // Finds and opens an entry; errors are the reader's text (kEntryNotFound
    // for an absent name, libzip's description for an unsupported method or
    // an encrypted entry).
    core::Result<ZipEntryReader> open_entry(const std::string& name);

private:
    struct Archive;
    explicit ZipReader(std::unique_ptr<Archive> a);
    std::unique_ptr<Archive> archive_;
};

} // namespace sessions
