// Both PCM header parsers over arbitrary bytes, and the sample reader at the
// first and last frame of what a header declares. The reader checks every
// access itself, so the declared layout is used even where it runs past the
// bytes. Properties: a handled header has a sample width the reader knows,
// and a rate in range; a frame reads as a finite mean.
#include "core/audio_io/pcm_header.hpp"
#include "fuzz_check.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

void check_stream(core::audio_io::ByteView file, const std::optional<core::audio_io::PcmStreamInfo>& info) {
    if (!info) return;
    FUZZ_CHECK(info->bits_per_sample == 16 || info->bits_per_sample == 24 || info->bits_per_sample == 32);
    FUZZ_CHECK(!info->is_float || info->bits_per_sample == 32);
    FUZZ_CHECK(info->sample_rate > 0 && info->sample_rate <= 0x7FFFFFFFu);
    const std::uint64_t bps = info->bytes_per_sample();
    const std::uint64_t frame = info->bytes_per_frame();
    FUZZ_CHECK(std::isfinite(core::audio_io::read_frame_mono(file, info->data_offset, *info, bps)));
    if (info->frames > 0) {
        const std::uint64_t last = info->data_offset + (info->frames - 1) * frame;
        FUZZ_CHECK(std::isfinite(core::audio_io::read_frame_mono(file, last, *info, bps)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace core::audio_io;
    const ByteView file(data, size);
    check_stream(file, parse_wav_header(file));
    check_stream(file, parse_aiff_header(file));
    (void)extended80_to_rate(file, 0);
    (void)read_u32(file, size > 4 ? size - 4 : 0, true);
    return 0;
}
