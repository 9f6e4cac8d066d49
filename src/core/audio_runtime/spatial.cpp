/*
 * Turns a spatialisation mode into one pan per segment. The mode text becomes a number,
 * spatial_pans works out one slot's values from its points or from a hash, and
 * apply_spatialisation_mode_in_place does this for each loaded slot, storing the pans in the slot
 * and returning them joined. Nothing here is truly random: equal inputs give equal pans.
 */
#include "core/audio_runtime/spatial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::audio_runtime {

namespace {

// 32-bit FNV-1a: xor first, then multiply with unsigned wrap-around. Any change here moves the
// randomPan positions.
std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

} // namespace

std::uint8_t spatialisation_mode_from_text(std::string_view mode) {
    if (mode == "xPos") return 1;
    if (mode == "yPos") return 2;
    if (mode == "randomPan") return 3;
    return 0;
}

std::string_view file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<float> spatial_pans(std::uint8_t mode, std::string_view path, std::uint8_t slot, std::size_t n,
                                const std::optional<std::vector<Point>>& points) {
    std::vector<float> pans(n, 0.0f);
    if (n == 0) return pans;
    if ((mode == 1 || mode == 2) && points && !points->empty()) {
        const std::size_t axis = mode == 1 ? 0 : 1;
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        for (const Point& p : *points) {
            if (std::isnan(p[axis])) continue;
            lo = std::min(lo, p[axis]);
            hi = std::max(hi, p[axis]);
        }
        float span = hi - lo;
        // Equal coordinates would otherwise divide by zero; with this floor they give t = 0, so
        // pan -1.
        if (!(span > 0.000001f)) span = 0.000001f;
        for (std::size_t i = 0; i < n; ++i) {
            const float v = i < points->size() ? (*points)[i][axis] : 0.0f;
            // Coordinates 2, 4 and 6 give t = 0, 0.5 and 1, so pans -1, 0 and 1. The clamp is for
            // segments past the last point: their v of 0 may lie outside lo..hi.
            const float t = std::clamp((v - lo) / span, 0.0f, 1.0f);
            pans[i] = 2.0f * t - 1.0f;
        }
    } else if (mode == 3) {
        const std::string prefix = std::string(file_name_of(path)) + ":" + std::to_string(slot) + ":";
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t h = fnv1a(prefix + std::to_string(i));
            // Scales the hash to 0..1, then to -1..1: 0x80000000 gives 0.
            pans[i] = static_cast<float>(h) * 0x1p-32f * 2.0f - 1.0f;
        }
    }
    return pans;
}

std::vector<float> apply_spatialisation_mode_in_place(SourceSlots& slots, std::uint8_t mode) {
    std::vector<float> all;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        SourceSlotState& slot = *slots[i];
        slot.pans = spatial_pans(mode, slot.path, static_cast<std::uint8_t>(i), slot.segments.size(), slot.points);
        all.insert(all.end(), slot.pans.begin(), slot.pans.end());
    }
    return all;
}

} // namespace core::audio_runtime
