#include "core/audio_runtime/settings.hpp"

#include <algorithm>

namespace core::audio_runtime {

void RuntimeSettings::store_layer_rate(std::uint8_t slot, float rate) {
    layer_rates[capped_slot(slot)] = std::clamp(rate, 0.01f, 4.0f);
}

void RuntimeSettings::store_stereo_width(float width) { stereo_width = std::clamp(width, 0.0f, 2.0f); }

} // namespace core::audio_runtime
