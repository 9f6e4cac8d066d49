/*
 * Keeps a level byte and a pan byte per segment; the bulk setters rewrite every segment and ignore
 * surplus values.
 */
#include "dsp/mixer/params.hpp"

namespace dsp::mixer {

SegmentParams::SegmentParams(std::size_t segments)
    : count_(segments), levels_(new Relaxed<std::uint8_t>[segments]()), pans_(new Relaxed<std::uint8_t>[segments]()) {
    // Zero would decode as -1, hard left; 128 decodes to about +0.004, next to centre.
    for (std::size_t i = 0; i < count_; ++i) pans_[i].store(128);
}

void SegmentParams::set_levels(std::span<const float> values) const {
    // A short span sets the remaining levels to 0 instead of keeping them.
    for (std::size_t i = 0; i < count_; ++i) set_level(i, i < values.size() ? values[i] : 0.0f);
}

void SegmentParams::set_pans(std::span<const float> values) const {
    for (std::size_t i = 0; i < count_; ++i) set_pan(i, i < values.size() ? values[i] : 0.0f);
}

} // namespace dsp::mixer
