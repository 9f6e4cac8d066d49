#pragma once
// Stamps of files as the decoders and caches see them: what a record was
// made from, and whether a file changed while it was read.
#include "core/types/file_stamp.hpp"

#include <string>

namespace core::audio_io {

// The stamp of the file at `path` now (symbolic links followed); "no file"
// when nothing can be found there.
FileStamp stamp_of_path(const std::string& path);
// The stamp of an open descriptor's file; "no file" when it cannot be read.
FileStamp stamp_of_descriptor(int fd);

// Whether a file read from `start` to `end` changed meanwhile: its size,
// its modification time or its inode change time moved (a file swapped in
// under the same name does not count: the descriptor still reads the one
// opened).
bool changed_while_read(const FileStamp& start, const FileStamp& end);

// "The file changed while it was being decoded; decode it again once it is complete."
std::string changed_while_decoding_error();

} // namespace core::audio_io
