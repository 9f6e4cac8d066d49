/*
 * Draws samples as one SVG polyline: a point count is chosen from the sample count, each point
 * picks one sample, and the finished text is base64-encoded into a data URL. The functions share
 * no state, so the same input gives the same picture.
 */
#include "commands/window/thumbnail_svg.hpp"

#include "sessions/base64.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace commands::window {

namespace {

constexpr std::uint64_t kMinPoints = 64;
constexpr std::uint64_t kMaxPoints = 320;

// Two decimals of the value's exact binary form, as the polyline wants.
void append_fixed2(std::string& out, float v) {
    // Handled apart because printf's own spelling and sign for NaN vary by platform.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // Even the largest float needs only 39 digits before the point, so the text fits.
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    out.append(text, static_cast<std::size_t>(n));
}

} // namespace

std::uint64_t picture_side(std::optional<std::uint64_t> requested) {
    if (!requested) return kPictureSide;
    return std::clamp(*requested, kMinPictureSide, kMaxPictureSide);
}

std::string waveform_svg(std::span<const float> samples, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t n = samples.size();
    const std::uint64_t points = std::clamp(n, kMinPoints, kMaxPoints);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float mid = 0.5f * h;
    const float amplitude = 0.45f * h;

    std::string doc;
    doc.reserve(600 + points * 14);
    doc += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
    doc += std::to_string(width) + " " + std::to_string(height);
    doc +=
        "\"><defs><linearGradient id=\"tarvixGrad\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">"
        "<stop offset=\"0%\" stop-color=\"#ff8a3d\"/>"
        "<stop offset=\"50%\" stop-color=\"#ff4fd8\"/>"
        "<stop offset=\"100%\" stop-color=\"#5b6dff\"/>"
        "</linearGradient></defs>"
        "<polyline fill=\"none\" stroke=\"url(#tarvixGrad)\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\" points=\"";
    for (std::uint64_t i = 0; i < points; ++i) {
        // Spreads the points evenly, with the first on sample 0 and the last on n - 1. Short input
        // repeats samples: with n = 3 and 64 points, i = 31 gives 62 / 63 = 0 and i = 32 gives 64
        // / 63 = 1. An empty span would wrap n - 1.
        const std::uint64_t index = i * (n - 1) / (points - 1);
        const float x = (static_cast<float>(i) / static_cast<float>(points - 1)) * (w - 1.0f);
        const float s = samples[index];
        // NaN stays NaN, as a plain clamp leaves it.
        const float clamped = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
        // SVG's y axis points down, hence the subtraction. At height 84, a sample of 1 lands at
        // 4.2 and -1 at 79.8.
        const float y = mid - clamped * amplitude;
        if (i > 0) doc += ' ';
        append_fixed2(doc, x);
        doc += ',';
        append_fixed2(doc, y);
    }
    doc += "\"/></svg>";
    return doc;
}

std::string build_waveform_thumbnail_svg_data_url(std::span<const float> samples, std::uint64_t width,
                                                  std::uint64_t height) {
    return "data:image/svg+xml;base64," + sessions::base64_encode(waveform_svg(samples, width, height));
}

} // namespace commands::window
