// The wavetable reader over arbitrary bytes: the whole-file reader, and the
// header plus sample block path the file reader takes. Properties: both agree,
// a table holds one frame of wave_size samples per wave, and no table passes
// 512 waves of 4096 samples whatever its header claims.
#include "fuzz_check.hpp"
#include "wt_parser/wt_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

// Samples are not validated, so NaN must compare equal to itself here.
bool same_bits(const wt_parser::Waves& a, const wt_parser::Waves& b) {
    if (a.wave_size != b.wave_size || a.frames.size() != b.frames.size()) return false;
    for (std::size_t k = 0; k < a.frames.size(); ++k) {
        if (a.frames[k].size() != b.frames[k].size()) return false;
        if (std::memcmp(a.frames[k].data(), b.frames[k].data(), a.frames[k].size() * sizeof(float)) != 0) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto whole = wt_parser::parse_wt_as_waves(bytes);

    auto layout = wt_parser::parse_header(bytes.first(std::min(size, wt_parser::kMaxHeaderBytes)), size);
    FUZZ_CHECK(layout.ok() || !whole.ok());
    if (layout.ok()) {
        FUZZ_CHECK(layout->wave_size <= 4096 && layout->wave_count <= 512);
        FUZZ_CHECK(layout->offset <= size && layout->block_bytes() <= size - layout->offset);
        auto split = wt_parser::decode_waves(*layout, bytes.subspan(layout->offset));
        FUZZ_CHECK(split.ok() == whole.ok());
        if (split.ok()) FUZZ_CHECK(same_bits(*split, *whole));
    }
    if (!whole.ok()) return 0;
    FUZZ_CHECK(whole->frames.size() <= 512 && whole->wave_size <= 4096);
    for (const auto& frame : whole->frames) FUZZ_CHECK(frame.size() == whole->wave_size);
    return 0;
}
