#pragma once
// Entry names of the session archive and the conversions between entry bytes
// and data URLs.
#include "core/result.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sessions {

// ASCII letters, digits, "-", "." and "_" are kept, white space becomes "_",
// everything else is dropped; an empty result, "." and ".." become "item".
std::string sanitize_name(std::string_view name);

// The final component of a path ("a/b.wav" -> "b.wav"); nothing when the path
// ends in ".." or has no component, or the name is not valid UTF-8.
std::optional<std::string> path_file_name(std::string_view path);
// The text after the last "." of the final component; nothing when there is
// no dot, the name's only dot is its first character, or it is not UTF-8.
std::optional<std::string> path_extension(std::string_view path);

// Plain text stays as its bytes; "data:...;base64,X" decodes X; "data:...,X" is X.
// Errors: "Invalid data URL", "Base64 decode failed: {}".
core::Result<std::string> data_url_to_bytes(std::string_view text);
std::string bytes_to_svg_data_url(std::string_view bytes);
// Media type from the extension of `name` (png, jpg/jpeg, svg, else octet-stream).
std::string bytes_to_named_data_url(std::string_view name, std::string_view bytes);

// Hands out entry names, numbering a repeated one ("a.svg", "a-2.svg", ...)
// so that no two entries of an archive share a name.
class EntryNames {
public:
    EntryNames() { used_.insert("manifest.json"); }
    std::string claim(const std::string& wanted);

private:
    std::set<std::string> used_;
};

} // namespace sessions
