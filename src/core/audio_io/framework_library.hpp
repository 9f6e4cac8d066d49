#pragma once
// The decoding framework's libraries are opened on first use rather than
// linked: they pull in about a hundred codec libraries whose loading costs
// every process start a tenth of a second, and most processes never decode
// a compressed file.
#include <string>

namespace core::audio_io {

// Opens the framework's libraries once. Every later call answers from the
// first; on failure `why` (when given) receives the loader's reason.
bool framework_loaded(std::string* why = nullptr);

// The message of a failed load, for the file that needed the framework.
std::string framework_missing_text(const std::string& why);

} // namespace core::audio_io
