#include "dsp/mixer/grain.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/window/window_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace dsp::mixer {

namespace {

constexpr float kFollowThreshold = 0.01f;
constexpr float kRateChange = 0.0001f;

// clamp that passes NaN through as the lower bound.
float clamp_to(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

float read(const float* x, std::uint64_t len, std::uint64_t i0, std::uint64_t i1, float f) {
    const float a = i0 < len ? x[i0] : 0.0f;
    const float b = i1 < len ? x[i1] : 0.0f;
    return a + (b - a) * f;
}

// The steady reads of one stretch: positions as whole frames and fractions.
struct Reads {
    const float* mid;
    const float* side;
    const std::int32_t* index;
    const float* fraction;
    float width, left_gain, right_gain;
};

// Mode 0 stores the frames, 1 adds them, 2 adds them times gain. The outputs
// are bus or block buffers, never the source or the index arrays: saying so
// lets the reads vectorise.
template <int Mode>
[[gnu::always_inline]] inline void mix(const Reads& in, float* __restrict l, float* __restrict r, std::size_t n,
                                       float gain) {
    const float* __restrict mid = in.mid;
    const float* __restrict side = in.side;
    const std::int32_t* __restrict index = in.index;
    const float* __restrict fraction = in.fraction;
    const float width = in.width, lg = in.left_gain, rg = in.right_gain;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t i0 = index[k];
        const float f = fraction[k];
        const float m = mid[i0] + (mid[i0 + 1] - mid[i0]) * f;
        const float sd = side[i0] + (side[i0 + 1] - side[i0]) * f;
        const float lv = (m + width * sd) * lg;
        const float rv = (m - width * sd) * rg;
        if constexpr (Mode == 0) {
            l[k] = lv;
            r[k] = rv;
        } else if constexpr (Mode == 1) {
            l[k] += lv;
            r[k] += rv;
        } else {
            l[k] += lv * gain;
            r[k] += rv * gain;
        }
    }
}

// True when every sum p + step + ... + step (each rounded to a double) up
// to magnitude `reach` is exact. The float step's lowest mantissa bit is
// 2^q; when p is a multiple of 2^q too, so is every sum, and multiples of
// 2^q below 2^(53+q) are doubles: nothing rounds, and base + k step (k below
// 2^24, the product exact as well) equals the running sum.
bool sums_are_exact(double p, double reach, float step) {
    if (!(step > 0.0f) || !std::isnormal(step)) return false;
    int e = 0;
    (void)std::frexp(step, &e); // step = m 2^e, m in [0.5, 1): 24 bits down to 2^(e - 24)
    const int q = e - 24;
    const double scaled = std::ldexp(p, -q);
    return scaled == std::trunc(scaled) && std::fabs(reach) < std::ldexp(1.0, 53 + q);
}
static_assert(graph::kMaxBlock < (std::size_t{1} << 24), "k step must stay exact");

} // namespace

SegmentGrain::SegmentGrain(SegmentGrainParams p)
    : start_(p.start),
      end_(p.end),
      table_(std::move(p.table)),
      live_rate_(std::move(p.live_rate)),
      audio_(std::move(p.audio)),
      position_(0.0),
      level_(p.level),
      morph_(p.morph),
      window_duration_(p.window_duration),
      window_offset_(p.window_offset),
      output_rate_(p.output_rate > 1.0f ? p.output_rate : 1.0f),
      width_(clamp_to(p.width, 0.0f, 2.0f)),
      follows_(p.follow_live_rate && p.level >= kFollowThreshold && live_rate_.has_value()),
      reverse_(p.reverse) {
    if (audio_) {
        mid_ = audio_->mid.data();
        side_ = audio_->side.data();
        mid_len_ = audio_->mid.size();
        side_len_ = audio_->side.size();
        source_rate_ = audio_->sample_rate == 0 ? 1.0f : static_cast<float>(audio_->sample_rate);
    } else {
        source_rate_ = 1.0f;
    }
    const float a = (clamp_to(p.pan, -1.0f, 1.0f) + 1.0f) * static_cast<float>(M_PI) / 4.0f;
    left_gain_ = level_ * std::cos(a);
    right_gain_ = level_ * std::sin(a);
    rate_ = clamp_to(p.rate, 0.01f, 4.0f);
    step_ = source_rate_ / output_rate_ * rate_;
    position_ = build_position();
}

double SegmentGrain::build_position() const {
    if (reverse_) return end_ == 0 ? 0.0 : static_cast<double>(end_ - 1);
    return static_cast<double>(start_);
}

bool SegmentGrain::finished() const {
    return reverse_ ? position_ < static_cast<double>(start_) : position_ >= static_cast<double>(end_);
}

void SegmentGrain::reset() {
    position_ = build_position();
    produced_ = 0;
}

graph::StereoFrame SegmentGrain::next_sample() { return frame(); }

[[gnu::always_inline]] inline bool SegmentGrain::moves_rate(float live) const {
    return std::fabs(clamp_to(live, 0.01f, 4.0f) - rate_) >= kRateChange;
}

[[gnu::always_inline]] inline float SegmentGrain::follow_live_rate() {
    if (!follows_) return rate_;
    const float live = live_rate_->load();
    if (moves_rate(live)) {
        rate_ = clamp_to(live, 0.01f, 4.0f);
        step_ = source_rate_ / output_rate_ * rate_;
    }
    return live;
}

[[gnu::always_inline]] inline graph::StereoFrame SegmentGrain::frame() {
    follow_live_rate();
    const double p = position_;
    if (reverse_ ? p < static_cast<double>(start_) : p >= static_cast<double>(end_)) return {};

    const auto i0 = static_cast<std::uint64_t>(p > 0.0 ? p : 0.0);
    const float f = clamp_to(static_cast<float>(p - static_cast<double>(i0)), 0.0f, 1.0f);
    const float mid = read(mid_, mid_len_, i0, mid_len_ == 0 ? 0 : std::min(mid_len_ - 1, i0 + 1), f);
    const float side = read(side_, side_len_, i0, side_len_ == 0 ? 0 : std::min(side_len_ - 1, i0 + 1), f);

    position_ = reverse_ ? p - step_ : p + step_;
    if (produced_ != UINT64_MAX) ++produced_;

    float w = 1.0f;
    if (table_) {
        const float duration = window_duration_ > 0.001f ? window_duration_ : 0.001f;
        w = table_->sample_with_morph(window_phase(produced_, output_rate_, duration, window_offset_, reverse_),
                                      morph_);
    }
    const double from_start = std::max(p - static_cast<double>(start_), 0.0);
    const double to_end = std::max(static_cast<double>(end_) - p, 0.0);
    const float ramp = clamp_to(static_cast<float>(std::min(from_start, to_end) * (1.0 / kEdgeRamp)), 0.0f, 1.0f);
    const float g = ramp * w;
    return {g * (mid + width_ * side), g * (mid - width_ * side)};
}

void SegmentGrain::tick(const float* input, float* output) { tick_into(input, output, 2); }

void SegmentGrain::tick_into(const float*, float* output, std::size_t count) {
    const auto s = frame();
    const float l = s.left * left_gain_;
    const float r = s.right * right_gain_;
    if (count >= 2) {
        output[0] = l;
        output[1] = r;
    } else if (count == 1) {
        output[0] = (l + r) * 0.5f;
    }
}

void SegmentGrain::render(std::size_t frames, float* const* output, std::size_t channels) {
    if (channels >= 2) {
        float* l = output[0];
        float* r = output[1];
        std::size_t k = table_ ? 0 : render_steady_run<false>(frames, l, r);
        for (; k < frames; ++k) {
            const auto s = frame();
            l[k] = s.left * left_gain_;
            r[k] = s.right * right_gain_;
        }
    } else if (channels == 1) {
        for (std::size_t k = 0; k < frames; ++k) tick_into(nullptr, output[0] + k, 1);
    } else {
        for (std::size_t k = 0; k < frames; ++k) frame();
    }
}

template <bool Add>
std::size_t SegmentGrain::render_steady_run(std::size_t frames, float* l, float* r, float gain) {
    std::size_t done = 0;
    while (done < frames) {
        const float seen = follow_live_rate();
        const std::size_t n = render_steady<Add>(frames - done, seen, l + done, r + done, gain);
        if (n == 0) break;
        done += n;
    }
    return done;
}

template <bool Add>
std::size_t SegmentGrain::render_steady(std::size_t frames, float seen, float* l, float* r, float gain) {
    // Frames whose reads and ramp need no edge handling: ramp 1 and both
    // interpolation points inside the source and the region. The arithmetic
    // is frame()'s, minus the branches that cannot fire.
    const double span = static_cast<double>(frames - 1) * static_cast<double>(step_);
    const double p = position_;
    const double first = reverse_ ? p - span : p;
    const double last = reverse_ ? p : p + span;
    const double lo = static_cast<double>(start_) + kEdgeRamp;
    const double hi = static_cast<double>(end_) - kEdgeRamp;
    const std::uint64_t len = std::min(mid_len_, side_len_);
    if (frames == 0 || !(first >= lo) || !(last <= hi) || !(last + 2.0 < static_cast<double>(len)) ||
        !(last + 2.0 < 2147483647.0))
        return 0;
    const float* mid = mid_;
    const float* side = side_;
    const float width = width_, lg = left_gain_, rg = right_gain_;
    const double step = reverse_ ? -static_cast<double>(step_) : static_cast<double>(step_);
    double pos = p;
    const bool exact = sums_are_exact(p, std::max(first, last) + static_cast<double>(step_), step_);
    // Two passes per stretch: the positions, then the reads and the mix,
    // which carry nothing from frame to frame and vectorise.
    std::array<std::int32_t, graph::kMaxBlock> index;
    std::array<float, graph::kMaxBlock> fraction;
    std::size_t done = 0;
    bool cut = false;
    while (done < frames && !cut) {
        std::size_t n = std::min(frames - done, graph::kMaxBlock);
        if (follows_) {
            // The live rate is read once per frame, as next_sample reads it
            // (the caller read it for the first); the stretch ends before the
            // first frame that would take up a new rate. A value equal to one
            // already seen cannot, so most frames cost a load and a compare.
            const graph::Relaxed<float>& cell = live_rate_->value();
            std::uint32_t seen_bits = std::bit_cast<std::uint32_t>(seen);
            const auto bits = [&cell] { return std::bit_cast<std::uint32_t>(cell.load()); };
            std::size_t k = done == 0 ? 1 : 0;
            // Four reads at a time while all equal the value seen; the frames
            // of a group that differs are read again one by one.
            while (k + 4 <= n) {
                const std::uint32_t a = bits(), b = bits(), c = bits(), d = bits();
                if (((a ^ seen_bits) | (b ^ seen_bits) | (c ^ seen_bits) | (d ^ seen_bits)) != 0) break;
                k += 4;
            }
            for (; k < n; ++k) {
                const float live = cell.load();
                if (std::bit_cast<std::uint32_t>(live) == seen_bits) continue;
                if (moves_rate(live)) break;
                seen_bits = std::bit_cast<std::uint32_t>(live);
            }
            cut = k < n;
            n = k;
            if (n == 0) break;
        }
        // kEdgeRamp <= pos < 2^31 here: a signed conversion truncates alike
        // and costs one instruction instead of a branch pair.
        if (exact) {
            // Every running sum is exact, so frame k's position is base + k
            // step, bit for bit, and the frames need not wait on each other.
            for (std::size_t k = 0; k < n; ++k) {
                const double at = pos + static_cast<double>(static_cast<std::int32_t>(k)) * step;
                const auto i0 = static_cast<std::int32_t>(at);
                index[k] = i0;
                fraction[k] = static_cast<float>(at - static_cast<double>(i0));
            }
            pos += static_cast<double>(static_cast<std::int32_t>(n)) * step;
        } else {
            // Each step adds to the rounded last sum: a serial chain.
            for (std::size_t k = 0; k < n; ++k) {
                const auto i0 = static_cast<std::int32_t>(pos);
                index[k] = i0;
                fraction[k] = static_cast<float>(pos - static_cast<double>(i0));
                pos += step;
            }
        }
        const Reads reads{mid, side, index.data(), fraction.data(), width, lg, rg};
        if (!Add) {
            mix<0>(reads, l + done, r + done, n, gain);
        } else if (gain == 1.0f) {
            // x * 1 is x: an unscaled event (the common case) skips the gain.
            mix<1>(reads, l + done, r + done, n, gain);
        } else {
            mix<2>(reads, l + done, r + done, n, gain);
        }
        done += n;
    }
    position_ = pos;
    produced_ = done > UINT64_MAX - produced_ ? UINT64_MAX : produced_ + done;
    return done;
}

void SegmentGrain::process(std::size_t frames, const float* const*, float* const* output) { render(frames, output, 2); }

void SegmentGrain::process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                               float* const* scratch) {
    std::size_t done = table_ ? 0 : render_steady_run<true>(frames, output[0], output[1], gain);
    if (done == frames) return;
    float* rest[2] = {output[0] + done, output[1] + done};
    Unit::process_add(frames - done, input, rest, gain, scratch);
}

} // namespace dsp::mixer
