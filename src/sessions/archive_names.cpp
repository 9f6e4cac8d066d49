/*
 * Derives names for archive entries, converts between bytes and data URLs, and keeps entry names
 * distinct. Only EntryNames holds state, the set of names handed out so far, so one object has to
 * serve a whole archive. The media type of a named data URL rests on path_extension, which rests
 * on path_file_name; a name refused by either gets the generic type.
 */
#include "sessions/archive_names.hpp"

#include "sessions/base64.hpp"
#include "sessions/text.hpp"

#include <vector>

namespace sessions {

std::string sanitize_name(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp;
        // The loop relies on next_code_point to move i on even when it returns false; nothing else
        // here advances it.
        if (!next_code_point(name, i, cp)) continue;
        // Only ASCII passes, so the cast to char below loses nothing. "a b/c.svg" becomes
        // "a_bc.svg": the slash is dropped, not replaced.
        const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
                          cp == '-' || cp == '.' || cp == '_';
        if (keep)
            out += static_cast<char>(cp);
        else if (is_white_space(cp))
            out += '_';
    }
    // "." and ".." would name a folder instead of an entry.
    if (out.empty() || out == "." || out == "..") return "item";
    return out;
}

std::optional<std::string> path_file_name(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        // Empty and "." parts are skipped, so "a//" gives "a" and "a/b/." gives "b".
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    // Only a final ".." is refused; earlier ones are not resolved, so "a/../b" still gives "b".
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    if (!is_valid_utf8(parts.back())) return std::nullopt;
    return std::string(parts.back());
}

std::optional<std::string> path_extension(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    // ".svg" counts as a name without an extension, while "a." has one that is present but empty.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

core::Result<std::string> data_url_to_bytes(std::string_view text) {
    constexpr std::string_view prefix = "data:";
    if (text.substr(0, prefix.size()) != prefix) return std::string(text);
    const std::string_view rest = text.substr(prefix.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return core::err("Invalid data URL");
    const std::string_view meta = rest.substr(0, comma);
    const std::string_view body = rest.substr(comma + 1);
    constexpr std::string_view b64 = ";base64";
    // The marker counts only at the very end of the part before the comma, as in
    // "image/png;base64"; anywhere else the body is taken literally.
    if (meta.size() >= b64.size() && meta.substr(meta.size() - b64.size()) == b64) {
        auto decoded = base64_decode(body);
        if (!decoded) return core::err("Base64 decode failed: " + decoded.error());
        return std::move(decoded).value();
    }
    return std::string(body);
}

std::string bytes_to_svg_data_url(std::string_view bytes) {
    return "data:image/svg+xml;base64," + base64_encode(bytes);
}

std::string bytes_to_named_data_url(std::string_view name, std::string_view bytes) {
    std::string ext = path_extension(name).value_or("");
    // Lower-cased by hand for ASCII only, so "PNG" matches whatever the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const char* type = "application/octet-stream";
    if (ext == "png")
        type = "image/png";
    else if (ext == "jpg" || ext == "jpeg")
        type = "image/jpeg";
    else if (ext == "svg")
        type = "image/svg+xml";
    return std::string("data:") + type + ";base64," + base64_encode(bytes);
}

std::string EntryNames::claim(const std::string& wanted) {
    // The insert both tests and reserves the name in one step.
    if (used_.insert(wanted).second) return wanted;
    // Number before the extension of the final component: "a/b.svg" -> "a/b-2.svg".
    const std::size_t slash = wanted.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = wanted.rfind('.');
    // A dot in a folder name or at the start of the final component begins no extension: "a.b/c"
    // becomes "a.b/c-2" and ".svg" becomes ".svg-2".
    if (dot == std::string::npos || dot <= base) dot = wanted.size();
    // Candidates are reserved as well, so with "a.svg" and "a-2.svg" taken, the next claim of
    // "a.svg" gets "a-3.svg".
    for (unsigned n = 2;; ++n) {
        std::string candidate = wanted.substr(0, dot) + "-" + std::to_string(n) + wanted.substr(dot);
        if (used_.insert(candidate).second) return candidate;
    }
}

} // namespace sessions
