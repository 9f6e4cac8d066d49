/*
 * Puts checks in front of the zadezma loudness meter. Bad settings come back from create as an
 * error value, while a frame of the wrong length stops the program in check_length. Both sample
 * types pass through that check into the same impl_, so mixed calls still share one running state
 * and frame order matters.
 */
#include "flucoma-bind/loudness.hpp"

#include <new>

#include "flucoma-bind/fatal.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/loudness.hpp"

namespace flucoma_bind {

Loudness::Loudness(std::unique_ptr<zadezma::Loudness> impl, std::size_t frame_size)
    : impl_(std::move(impl)), frame_size_(frame_size) {}
// Defaulted here rather than in the header because unique_ptr needs the complete zadezma::Loudness
// to delete it.
Loudness::Loudness(Loudness&&) noexcept = default;
Loudness& Loudness::operator=(Loudness&&) noexcept = default;
Loudness::~Loudness() = default;

Result<Loudness> Loudness::create(std::size_t frame_size, double sample_rate) {
    if (frame_size == 0) return err("frame_size must be > 0");
    // The negated test also refuses NaN, since NaN > 0.0 is false.
    if (!(sample_rate > 0.0)) return err("sample_rate must be > 0");
    try {
        auto impl = std::make_unique<zadezma::Loudness>();
        impl->init(static_cast<zadezma::index>(frame_size), sample_rate);
        return Loudness(std::move(impl), frame_size);
    } catch (const std::bad_alloc&) {
        return err("failed to create Loudness instance");
    }
}

void Loudness::check_length(std::size_t length) const {
    if (length != frame_size_)
        programming_error("input length (" + detail::num(length) + ") must equal frame_size (" +
                          detail::num(frame_size_) + ")");
}

LoudnessFrame Loudness::process_frame(std::span<const double> frame, bool k_weighting, bool true_peak) {
    check_length(frame.size());
    double out[2];
    impl_->processFrame(frame.data(), out, k_weighting, true_peak);
    return {out[0], out[1]};
}

LoudnessFrame Loudness::process_frame(std::span<const float> frame, bool k_weighting, bool true_peak) {
    check_length(frame.size());
    double out[2];
    impl_->processFrame(frame.data(), out, k_weighting, true_peak);
    return {out[0], out[1]};
}

} // namespace flucoma_bind
