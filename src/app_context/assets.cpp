/*
 * Answers page requests from a sorted table of compressed files. A request path is trimmed,
 * percent-decoded and tried against a few keys; the entry found is decompressed and its content
 * type worked out from the key or the leading bytes. Entries are decompressed anew on each
 * request, and only the decoded copy belongs to the caller.
 */
#include "app_context/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace app_context {

Assets::Assets(std::span<const StoredAsset> table) : table_(table) {}

const StoredAsset* Assets::find(std::string_view key) const {
    // The binary search finds the first key not less than the wanted one, so an unsorted table
    // could hide entries that exist. The equality test then rejects a mere neighbour.
    auto it = std::lower_bound(table_.begin(), table_.end(), key,
                               [](const StoredAsset& a, std::string_view k) { return a.key < k; });
    if (it == table_.end() || it->key != key) return nullptr;
    return &*it;
}

bool Assets::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> Assets::lookup(std::string_view key) const {
    const StoredAsset* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decode({entry->data, entry->size});
}

std::optional<AssetResponse> Assets::resolve(std::string_view request_path) const {
    std::string_view trimmed = request_path;
    // Only one slash is removed, and before decoding, so "/" becomes empty and leads to the index
    // page, while an encoded slash at the end stays.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::string path = percent_decode(trimmed);

    const StoredAsset* entry = nullptr;
    if (path.empty()) {
        entry = find("/index.html");
    } else {
        // The order decides ties: for "/docs", an exact key wins over "/docs.html", and that over
        // "/docs/index.html".
        const std::array<std::string, 3> candidates{path, path + ".html", path + "/index.html"};
        for (const auto& c : candidates)
            if ((entry = find(c))) break;
        if (!entry) entry = find("/index.html");
    }
    if (!entry) return std::nullopt;
    auto bytes = brotli_decode({entry->data, entry->size});
    // A stream that fails to decode ends the request here; the later candidates are not tried.
    if (!bytes) return std::nullopt;
    AssetResponse r;
    r.key = std::string(entry->key);
    // Uses the key that matched, so "/docs" answered by "/docs.html" is typed as HTML. It must run
    // before the bytes are moved out below.
    r.content_type = content_type_for(entry->key, *bytes);
    r.bytes = std::move(*bytes);
    return r;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string content_type_for(std::string_view key, std::string_view bytes) {
    if (ends_with(key, ".html")) return "text/html";
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    // The explicit length matters: built from a plain literal, the view would stop at the first
    // zero byte, be empty and match every file.
    if (starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4)) || starts_with(bytes, "true")) return "font/ttf";
    if (starts_with(bytes, "OTTO")) return "font/otf";
    if (starts_with(bytes, "wOFF")) return "font/woff";
    if (starts_with(bytes, "wOF2")) return "font/woff2";
    return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign, so a cut-off "%4" at the end is
        // copied as it stands. "%41" gives 4 * 16 + 1 = 65, the letter A, and decoded text is not
        // scanned again, so "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::size_t available_in = stream.size();
    const uint8_t* next_in = stream.data();
    std::array<uint8_t, 65536> chunk{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass empties the 64 KiB chunk into the result and goes on while the decoder has more to
    // write. All input is supplied at once, so a truncated stream asks for more input, leaves the
    // loop and counts as a failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Bytes left over after a complete stream also make the decoding fail.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

} // namespace app_context
