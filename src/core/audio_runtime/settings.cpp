/*
 * Stores two settings in clamped form; a layer slot past the last one writes the last layer's
 * rate.
 */
#include "core/audio_runtime/settings.hpp"

#include "core/types/audio_params.hpp"

namespace core::audio_runtime {

void RuntimeSettings::store_layer_rate(std::uint8_t slot, float rate) {
    layer_rates[capped_slot(slot)] = core::params::kLayerRate.clamp(rate);
}

void RuntimeSettings::store_stereo_width(float width) { stereo_width = core::params::kStereoWidth.clamp(width); }

} // namespace core::audio_runtime
