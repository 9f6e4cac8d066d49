#pragma once
// Waveform pictures: a sample list drawn as a gradient polyline of 64 to
// 320 points in a one-line SVG document, answered as a data URL.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace commands::window {

// Default picture side, and the range a requested side is clamped to.
inline constexpr std::uint64_t kPictureSide = 84;
inline constexpr std::uint64_t kMinPictureSide = 32;
inline constexpr std::uint64_t kMaxPictureSide = 320;

// Absent: 84; else clamped to 32..320.
std::uint64_t picture_side(std::optional<std::uint64_t> requested);

// The SVG document itself. `samples` must not be empty.
std::string waveform_svg(std::span<const float> samples, std::uint64_t width, std::uint64_t height);

// "data:image/svg+xml;base64,..." of waveform_svg.
std::string build_waveform_thumbnail_svg_data_url(std::span<const float> samples, std::uint64_t width,
                                                  std::uint64_t height);

} // namespace commands::window
