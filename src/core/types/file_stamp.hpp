#pragma once
// Which version of a file a record was made from: the file's identity
// (device and inode) with its size, modification time and inode change
// time. A record whose stamp differs from its file's current one is of
// another file, or of the same file before it changed (the change time
// moves with every write, also one whose modification time was put back).
#include <cstdint>

namespace core {

struct FileStamp {
    // False for "no file": nothing at the path, or a record not made from
    // a file. Two such stamps are equal.
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

} // namespace core
