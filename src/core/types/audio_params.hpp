#pragma once
// The shared facts of playback, one entry each: the slot count and every
// audio parameter's range and default. The command handlers, the audio
// runtime and the engine's controls clamp with these; the command contract
// (commands.json) carries them to the interface, whose slider limits and
// defaults come from there. Small and free of JSON: the engine includes it.
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace core::params {

// Source slots (layers) of an engine; slot numbers run 0..kLastSlot.
inline constexpr std::uint8_t kSlotCount = 4;
inline constexpr std::uint8_t kLastSlot = kSlotCount - 1;

// A parameter's closed range and the value a new engine starts with.
template <class T>
struct Range {
    std::string_view key; // the parameter's name in the command contract
    T min;
    T max;
    T fallback; // the default; also what a non-finite value becomes where a control says so

    // Into [min, max] as std::clamp: NaN stays NaN.
    constexpr T clamp(T v) const { return v < min ? min : (max < v ? max : v); }
    // Into [min, max]; NaN gives min.
    constexpr T clamp_or_min(T v) const { return v == v ? clamp(v) : min; }
    // Into [min, max] when finite, else the default.
    constexpr T clamp_or_default(T v) const requires std::is_floating_point_v<T> {
        constexpr T inf = std::numeric_limits<T>::infinity();
        return v == v && v != inf && v != -inf ? clamp(v) : fallback;
    }
};

using FloatRange = Range<float>;
using CountRange = Range<std::uint64_t>;

inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();

inline constexpr FloatRange kBpm{"bpm", 1.0f, 480.0f, 60.0f};
inline constexpr FloatRange kLayerRate{"layerRate", 0.01f, 4.0f, 1.0f};
inline constexpr FloatRange kStereoWidth{"stereoWidth", 0.0f, 2.0f, 1.0f};
inline constexpr FloatRange kOutputAttenuationDb{"outputAttenuationDb", -24.0f, 0.0f, 0.0f};
inline constexpr FloatRange kDelayMix{"delayMix", 0.0f, 1.0f, 0.0f};
inline constexpr FloatRange kDelayDiv{"delayDiv", 0.0f, 1.0f, 0.5f};
inline constexpr FloatRange kDelayFeedback{"delayFeedback", 0.0f, 1.0f, 0.35f};
inline constexpr FloatRange kDelayTone{"delayTone", 0.0f, 1.0f, 0.5f};
inline constexpr FloatRange kReverbSend{"reverbSend", 0.0f, 1.0f, 0.0f};
inline constexpr FloatRange kReverbMix{"reverbMix", 0.0f, 1.0f, 0.18f};
inline constexpr FloatRange kCloudDensity{"cloudDensity", 0.0f, 1.0f, 0.25f};
inline constexpr FloatRange kCloudIris{"cloudIris", 0.0f, 1.0f, 0.0f};
// Seconds; no upper bound.
inline constexpr FloatRange kWindowDuration{"windowDuration", 0.01f, kUnbounded, 0.5f};
inline constexpr FloatRange kWindowDeviation{"windowDeviation", 0.0f, 1.0f, 0.0f};
inline constexpr FloatRange kWindowMorph{"windowMorph", 0.0f, 1.0f, 0.0f};
inline constexpr FloatRange kOneShotGain{"oneShotGain", 0.0f, 1.0f, 1.0f};
inline constexpr CountRange kCloudCost{"cloudCost", 1, 3, 2};
inline constexpr CountRange kMaxGrains{"maxGrains", 1, 256, 128};
inline constexpr CountRange kSlotCrossfadeMs{"slotCrossfadeMs", 1, 400, 40};
// 0 = 1x, 1 = 2x, 2 = auto.
inline constexpr CountRange kOversamplingMode{"oversamplingMode", 0, 2, 0};

inline constexpr std::array kFloatRanges{
    kBpm,         kLayerRate,  kStereoWidth, kOutputAttenuationDb, kDelayMix,  kDelayDiv,       kDelayFeedback,
    kDelayTone,   kReverbSend, kReverbMix,   kCloudDensity,        kCloudIris, kWindowDuration, kWindowDeviation,
    kWindowMorph, kOneShotGain};
inline constexpr std::array kCountRanges{kCloudCost, kMaxGrains, kSlotCrossfadeMs, kOversamplingMode};

} // namespace core::params
