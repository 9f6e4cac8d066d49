// Data URLs and Base64 from arbitrary text. Properties: strict decoding is
// canonical (what decodes encodes back to the same text), and every data URL
// we write reads back to its bytes.
#include "fuzz_check.hpp"
#include "sessions/archive_names.hpp"
#include "sessions/base64.hpp"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)sessions::data_url_to_bytes(text);
    if (auto decoded = sessions::base64_decode(text)) FUZZ_CHECK(sessions::base64_encode(*decoded) == text);

    auto svg = sessions::data_url_to_bytes(sessions::bytes_to_svg_data_url(text));
    FUZZ_CHECK(svg.ok() && *svg == text);
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    auto named = sessions::data_url_to_bytes(sessions::bytes_to_named_data_url(text.substr(0, cut), text));
    FUZZ_CHECK(named.ok() && *named == text);
    return 0;
}
