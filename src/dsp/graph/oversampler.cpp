#include "dsp/graph/oversampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace dsp::graph {

namespace {
double kaiser(double n, double length, double beta) {
    const double r = 2.0 * n / (length - 1.0) - 1.0;
    return std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, beta);
}
} // namespace

Oversampler2x::Oversampler2x(UnitBox inner)
    : inner_(std::move(inner)), inputs_(inner_->inputs()), outputs_(inner_->outputs()) {
    if (inputs_ > kMaxChannels || outputs_ > kMaxChannels) {
        throw std::invalid_argument("oversampled unit has too many channels");
    }
    // Halfband lowpass at a quarter of the doubled rate: every second tap but
    // the centre is zero, the centre is 0.5; normalised to unit DC gain.
    // The even phase is scaled to sum to exactly 0.5, so with the centre tap
    // of 0.5 both polyphase paths have unit gain at DC.
    std::array<double, kPhase> h{};
    double sum = 0.0;
    for (std::size_t i = 0; i < kPhase; ++i) {
        const double k = static_cast<double>(2 * i);
        const double x = (k - static_cast<double>(kCentre)) * std::numbers::pi / 2.0;
        h[i] = 0.5 * std::sin(x) / x * kaiser(k, kTaps, 8.0);
        sum += h[i];
    }
    for (std::size_t i = 0; i < kPhase; ++i) even_[i] = static_cast<float>(h[i] * 0.5 / sum);
    up_hist_.resize(inputs_);
    down_even_.resize(outputs_);
    down_odd_.resize(outputs_);
    fast_in_.resize(inputs_);
    fast_out_.resize(outputs_);
    reset();
}

void Oversampler2x::set_sample_rate(double rate) { inner_->set_sample_rate(2.0 * rate); }
void Oversampler2x::allocate() { inner_->allocate(); }

void Oversampler2x::reset() {
    for (auto& a : up_hist_) a.fill(0.0f);
    for (auto& a : down_even_) a.fill(0.0f);
    for (auto& a : down_odd_) a.fill(0.0f);
    inner_->reset();
}

void Oversampler2x::process(std::size_t frames, const float* const* input, float* const* output) {
    // Upsample: even outputs from the polyphase taps, odd outputs are the
    // input delayed by half the centre (the centre tap times the gain of 2).
    for (std::size_t c = 0; c < inputs_; ++c) {
        auto& hist = up_hist_[c];
        std::copy_n(input[c], frames, hist.data() + kPhase);
        float* fast = fast_in_[c].data();
        for (std::size_t m = 0; m < frames; ++m) {
            const float* x = hist.data() + kPhase + m; // x[0] is the newest input
            float acc = 0.0f;
            for (std::size_t i = 0; i < kPhase; ++i) acc += even_[i] * x[-static_cast<std::ptrdiff_t>(i)];
            fast[2 * m] = 2.0f * acc;
            fast[2 * m + 1] = x[-static_cast<std::ptrdiff_t>(kCentre / 2)];
        }
        std::copy_n(hist.data() + frames, kPhase, hist.data());
    }

    std::array<const float*, kMaxChannels> in{};
    std::array<float*, kMaxChannels> out{};
    for (std::size_t done = 0; done < 2 * frames;) {
        const std::size_t n = std::min(2 * frames - done, kMaxBlock);
        for (std::size_t c = 0; c < inputs_; ++c) in[c] = fast_in_[c].data() + done;
        for (std::size_t c = 0; c < outputs_; ++c) out[c] = fast_out_[c].data() + done;
        inner_->process(n, in.data(), out.data());
        done += n;
    }

    // Downsample: z[m] = sum h[2i] v[2m - 2i] + 0.5 v[2m - 31].
    for (std::size_t c = 0; c < outputs_; ++c) {
        auto& ev = down_even_[c];
        auto& od = down_odd_[c];
        const float* fast = fast_out_[c].data();
        for (std::size_t m = 0; m < frames; ++m) {
            ev[kPhase + m] = fast[2 * m];
            od[kPhase + m] = fast[2 * m + 1];
        }
        for (std::size_t m = 0; m < frames; ++m) {
            const float* e = ev.data() + kPhase + m;
            float acc = 0.0f;
            for (std::size_t i = 0; i < kPhase; ++i) acc += even_[i] * e[-static_cast<std::ptrdiff_t>(i)];
            // v[2m - 31] is the odd sample of frame m - 16.
            acc += 0.5f * od[kPhase + m - (kCentre + 1) / 2];
            output[c][m] = acc;
        }
        std::copy_n(ev.data() + frames, kPhase, ev.data());
        std::copy_n(od.data() + frames, kPhase, od.data());
    }
}

void Oversampler2x::tick(const float* input, float* output) {
    std::array<std::array<float, 1>, kMaxChannels> in{};
    std::array<std::array<float, 1>, kMaxChannels> out{};
    std::array<const float*, kMaxChannels> pi{};
    std::array<float*, kMaxChannels> po{};
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        if (c < inputs_) in[c][0] = input[c];
        pi[c] = in[c].data();
        po[c] = out[c].data();
    }
    process(1, pi.data(), po.data());
    for (std::size_t c = 0; c < outputs_; ++c) output[c] = out[c][0];
}

} // namespace dsp::graph
