/*
 * Derives a tempo from the gap between ticks, smooths it and reports it only after enough time and
 * change.
 */
#include "midi/tempo.hpp"

#include <algorithm>
#include <cmath>

namespace midi {

std::optional<float> ClockTempo::on_clock(Instant t) {
    if (!last_clock_) {
        last_clock_ = t;
        return std::nullopt;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - *last_clock_).count();
    const float dt = static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
    last_clock_ = t;
    // Near-simultaneous ticks give no usable tempo, though they still move last_clock_.
    if (dt <= 0.0005f) return std::nullopt;
    // 60 s / 24 ticks = 2.5, so a gap of 0.02 s gives 125.
    const float raw = std::clamp(2.5f / dt, 1.0f, 480.0f);
    smoothed_bpm_ = smoothed_bpm_ ? 0.88f * *smoothed_bpm_ + 0.12f * raw : raw;
    const bool due = !last_bpm_event_ || t - *last_bpm_event_ >= std::chrono::milliseconds(180);
    // The first tempo goes out at once; later ones need both conditions.
    const bool send = !last_sent_bpm_ || (due && std::fabs(*smoothed_bpm_ - *last_sent_bpm_) >= 0.15f);
    if (!send) return std::nullopt;
    last_sent_bpm_ = smoothed_bpm_;
    last_bpm_event_ = t;
    return smoothed_bpm_;
}

} // namespace midi
