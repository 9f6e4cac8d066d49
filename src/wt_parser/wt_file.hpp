#pragma once
// Reading a wavetable file from disk: its header, its length, then the
// sample block only, so a file with a long tail costs no more than its
// samples (at most 8 MiB).
#include "core/result.hpp"
#include "wt_parser/wt_parser.hpp"

#include <string>

namespace wt_parser {

// The same results and texts as parse_wt_as_waves over the whole file;
// I/O failures as the system's text ("No such file or directory (os error
// 2)"), and anything but a regular file refused without being opened for
// blocking reads.
core::Result<Waves> read_wt_file(const std::string& path);

} // namespace wt_parser
