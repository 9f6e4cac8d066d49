#pragma once
// JSON text reader with the error texts and positions of the program's
// record format: "expected value at line 1 column 5", "trailing characters
// at line 2 column 1", nesting limited to 128 levels.
//
// What a read keeps is bounded by its text: 16 bytes per value (a key is a
// value too) and the bytes of its strings. Running out of memory throws
// std::bad_alloc.
#include "core/json/node.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace core::json {

struct Document {
    Value root;
    // Offset of trailing non-blank text after the value, or kNoPos. Reported
    // ("trailing characters") only after the value has been read, so a
    // record's own errors come first.
    std::size_t trailing = kNoPos;
};

// Texts the reader takes: positions are 32-bit offsets.
inline constexpr std::size_t kMaxTextBytes = 0xFFFFFFFEu;

// Parses one JSON value with positions kept. Errors carry " at line L column C".
Result<Document> parse_document(std::string_view text);

// Parses and rejects trailing text at once.
Result<Value> parse(std::string_view text);

// Parses a command's argument text into the form every argument reader
// sees: no positions, and objects read in byte-wise ascending key order with
// the last of duplicate keys (see for_each_member). When the text fails
// inside a member of the outermost object (from its key to the end of its
// value: `{"slot":1,"rate":1e999}`), `failed_member` receives that key
// ("rate"); otherwise it is left empty.
Result<Value> parse_arguments(std::string_view text, std::string* failed_member = nullptr);

// Copy with every object's members in byte-wise ascending key order, the last
// of duplicate keys kept, positions dropped.
Value sorted(const Node& node);

// Offset of the first `[` or `{` nested deeper than the reader accepts, or
// kNoPos; strings are skipped and nothing is allocated, so a transport can
// refuse a too-deep text before anything recursive walks it.
std::size_t nesting_overflow(std::string_view text);

// Offset just after the value that begins at `begin` in `text`, a text the
// reader has read past that value.
std::size_t value_end(std::string_view text, std::size_t begin);

// " at line L column C" for a byte offset into `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

} // namespace core::json
