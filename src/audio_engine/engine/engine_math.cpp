/*
 * Turns raw settings and measurements into values the rest of the engine can use directly. Most
 * functions clamp odd input instead of reporting it: a NaN, a zero rate or an absent list ends up
 * as a usable number. They keep no state and depend on their arguments alone, so call order
 * between them does not matter. Durations are in seconds and positions are sample indices.
 */
#include "audio_engine/engine/engine_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/mixer/scheduling.hpp"

namespace audio_engine {

namespace {

constexpr std::uint32_t kPreferredBuffer = 8192;
constexpr std::size_t kMinCapacity = 256;
constexpr std::size_t kMaxCapacity = 32768;
constexpr float kMinSpan = 1e-6f;

// NaN fails the first comparison and so comes out as 0.
float unit_clamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Starts inverted, so the first ordinary value fed becomes both lo and hi.
struct Span {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    void feed(float v) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    // The floor keeps the division in normalise_points defined when the values fed are equal; each
    // of them then maps to 0.
    float width() const { return std::fmax(hi - lo, kMinSpan); }
};

} // namespace

std::vector<float> fit_rms(const std::optional<std::vector<float>>& rms, std::size_t n) {
    std::vector<float> out = rms ? *rms : std::vector<float>{};
    out.resize(n, 1.0f);
    return out;
}

std::vector<std::uint8_t> fit_slots(const std::optional<std::vector<std::uint8_t>>& slots, std::size_t n) {
    std::vector<std::uint8_t> out = slots ? *slots : std::vector<std::uint8_t>{};
    out.resize(n, 0);
    for (auto& s : out)
        if (s >= 4) s = 0;
    return out;
}

std::pair<std::vector<float>, std::vector<float>> normalise_points(
    const std::optional<std::vector<std::pair<float, float>>>& points, std::size_t n) {
    std::vector<float> x(n), r(n);
    if (points && points->size() == n && n > 0) {
        Span sx, sr;
        for (const auto& [px, py] : *points) {
            sx.feed(px);
            sr.feed(std::sqrt(px * px + py * py));
        }
        const float wx = sx.width(), wr = sr.width();
        for (std::size_t i = 0; i < n; ++i) {
            const auto [px, py] = (*points)[i];
            x[i] = unit_clamp((px - sx.lo) / wx);
            r[i] = unit_clamp((std::sqrt(px * px + py * py) - sr.lo) / wr);
        }
        return {std::move(x), std::move(r)};
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Five segments give 0, 0.25, 0.5, 0.75, 1; the n > 1 test avoids 0 / 0 for a single one.
        const float v = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        x[i] = v;
        r[i] = v;
    }
    return {std::move(x), std::move(r)};
}

float largest_rms(const std::vector<float>& rms) {
    float m = 0.0f;
    for (float v : rms)
        if (v > m) m = v;
    return m;
}

BufferChoice choose_buffer(const std::optional<platform::audio::BufferSizeRange>& range) {
    BufferChoice c;
    if (!range) return c;
    // A range wholly below 8192, such as 64..4096, matches neither branch: buffer_frames stays
    // empty and the capacity is still 8192.
    if (range->min <= kPreferredBuffer && kPreferredBuffer <= range->max)
        c.buffer_frames = kPreferredBuffer;
    else if (range->min > kPreferredBuffer)
        c.buffer_frames = range->min;
    c.block_capacity =
        std::max<std::size_t>(std::clamp<std::size_t>(range->max, kMinCapacity, kMaxCapacity), kPreferredBuffer);
    return c;
}

float delay_seconds(float division, float bpm) {
    const float d = division > 0.0f ? (division < 1.0f ? division : 1.0f) : 0.0f;
    const float b = std::isfinite(bpm) ? std::fmin(std::fmax(bpm, 1.0f), 480.0f) : 60.0f;
    // At d = 0.2 and 120 bpm this is 2 / 8 = 0.25 beats of 0.5 s each, so 0.125 s.
    return std::exp2(5.0f * d) / 8.0f * (60.0f / b);
}

double sound_seconds(std::uint64_t samples, std::uint32_t source_rate, float rate) {
    const double s = static_cast<double>(std::max<std::uint32_t>(source_rate, 1));
    // fmax drops a NaN rate, and the floor keeps the division finite at rate 0. 44100 samples at
    // 44100 Hz and rate 0.5 last 2 s.
    const double r = std::fmax(static_cast<double>(rate), 0.000001);
    return std::fmax(static_cast<double>(samples) / s / r, 0.002);
}

float preview_window(float window_duration, bool use_segment_duration, double duration) {
    float w = std::fmax(window_duration, 0.001f);
    // Here window_duration is a share of the sound, not seconds: 0.5 on a 2 s sound gives a 1 s
    // window.
    if (use_segment_duration)
        w = std::fmax(static_cast<float>(duration) * std::fmin(std::fmax(window_duration, 0.01f), 4.0f), 0.001f);
    return std::fmin(w, 2.5f);
}

double edge_fade_seconds(std::uint64_t hash, double duration) {
    constexpr std::uint64_t kPrime = 104729;
    const double u = static_cast<double>(hash % kPrime) / static_cast<double>(kPrime);
    // The hash moves the base between 0.0084 and 0.0156, so different sounds get slightly
    // different fades.
    const double base = std::clamp(0.012 * (0.7 + 0.6 * u), 0.004, 0.03);
    double fade = std::clamp(base * duration, 0.0005, 0.012);
    fade = std::fmax(fade, 0.001);
    fade = std::fmax(fade, std::fmin(duration / 2.0, 0.003));
    // Applied last, because the floors above can exceed half of a very short sound; fade-in and
    // fade-out then never overlap.
    return std::fmin(fade, duration / 2.0);
}

double grid_delay(double now, double anchor, float bpm) {
    constexpr double kLead = 0.012;
    const double next = dsp::mixer::grid_time(now + kLead, anchor, bpm);
    return std::fmax(next - now, 0.0);
}

std::uint64_t zero_cross_start(const std::vector<float>& mid, std::uint64_t a0, std::uint64_t b) {
    constexpr std::uint64_t kScan = 2048;
    constexpr float kQuiet = 0.0001f;
    // The caller must pass b of at least 1 and no larger than mid.size(): b - 1 would wrap at 0,
    // and the loop reads mid[i + 1].
    const std::uint64_t limit = std::min(a0 + kScan, b - 1);
    for (std::uint64_t i = a0; i < limit; ++i) {
        const float x = mid[i], y = mid[i + 1];
        if (std::fabs(x) <= kQuiet) return i;
        // The start is the sample after the crossing: 0.3 at index 10 and -0.2 at 11 return 11.
        if ((x <= 0.0f && y >= 0.0f) || (x >= 0.0f && y <= 0.0f)) return i + 1;
    }
    return a0;
}

} // namespace audio_engine
