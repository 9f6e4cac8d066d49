#pragma once
// The embedded interface files: a read-only table fixed at build time. Each
// value is a Brotli stream of the file; keys are absolute paths ("/index.html").
#include <cstddef>
#include <span>
#include <string_view>

namespace app_context {

struct StoredAsset {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

// Sorted by key (byte-wise), generated from ui/dist by the build.
std::span<const StoredAsset> embedded_assets();

// The application's default window icon (PNG bytes, not compressed).
std::span<const unsigned char> embedded_window_icon();

} // namespace app_context
