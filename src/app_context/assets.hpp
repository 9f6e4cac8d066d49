#pragma once
// Lookup and request answering over an asset table.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_context/asset_table.hpp"

namespace app_context {

struct AssetResponse {
    std::string key;   // the entry that answered
    std::string bytes; // decoded file
    std::string content_type;
};

class Assets {
public:
    // `table` must be sorted by key and outlive this object.
    explicit Assets(std::span<const StoredAsset> table);

    // Exact-match lookup; the decoded bytes, or nothing for an unknown key or
    // an entry whose stream does not decode.
    std::optional<std::string> lookup(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::span<const StoredAsset> table() const { return table_; }

    // Answers a request path of the page's origin: unknown paths fall back to
    // "<P>.html", "<P>/index.html", then the page itself. Nothing only when
    // even "/index.html" is missing or an entry fails to decode.
    std::optional<AssetResponse> resolve(std::string_view request_path) const;

private:
    const StoredAsset* find(std::string_view key) const;
    std::span<const StoredAsset> table_;
};

// Content type from the key's extension, else from the first bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);

// Percent-decoding; an invalid escape is kept as it is.
std::string percent_decode(std::string_view text);

// Brotli stream to bytes; nothing when the stream is malformed.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

} // namespace app_context
