/*
 * Computes one onset detection value per frame through a zadezma engine. create fixes the window
 * and FFT sizes and the largest filter, while the detection function, filter size and frame delta
 * are chosen anew on each call. check_onset_frame tests those choices against the fixed sizes
 * before raw pointers reach the engine, and the onset slicer uses it too.
 */
#include "flucoma-bind/onset.hpp"

#include <algorithm>
#include <new>

#include "flucoma-bind/fatal.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/onset_detection.hpp"

namespace flucoma_bind {

void detail::check_onset_frame(std::size_t length, std::size_t window_size, std::size_t frame_delta, unsigned function,
                               std::size_t filter_size, std::size_t max_filter_size) {
    const std::size_t needed = window_size + frame_delta;
    // frame_delta is tested on its own because the sum can wrap: in 64 bits, a window of 1024 plus
    // a delta of 2^64 - 1 gives 1023, which a short input would pass.
    if (frame_delta > detail::kMaxSize || length < needed)
        programming_error("input length (" + num(length) + ") must be >= window_size + frame_delta (" + num(needed) +
                          ")");
    if (filter_size > max_filter_size)
        programming_error("filter_size (" + num(filter_size) + ") must be <= max_filter_size (" + num(max_filter_size) +
                          ")");
    // The function is unsigned, so one upper bound is enough: 0 to 9 pass.
    if (function >= kDetectionFunctionCount)
        programming_error("function (" + std::to_string(function) + ") must be < " +
                          std::to_string(kDetectionFunctionCount));
}

Onset::Onset(std::unique_ptr<zadezma::OnsetDetectionFunctions> impl, std::size_t window, std::size_t fft,
             std::size_t max_filter)
    : impl_(std::move(impl)), window_size_(window), fft_size_(fft), max_filter_size_(max_filter) {}
Onset::Onset(Onset&&) noexcept = default;
Onset& Onset::operator=(Onset&&) noexcept = default;
Onset::~Onset() = default;

Result<Onset> Onset::create(std::size_t window_size, std::size_t fft_size, std::size_t filter_size) {
    if (window_size == 0) return err("window_size must be > 0");
    if (fft_size < window_size) return err("fft_size must be >= window_size");
    // A filter_size of 1 gives room for 3, and 7 stays 7. Later calls may use any filter size up
    // to this limit, not just the one given here.
    const std::size_t max_filter = std::max<std::size_t>(filter_size, 3);
    if (!detail::fits(fft_size) || !detail::fits(max_filter))
        return err("failed to create OnsetDetectionFunctions instance");
    try {
        auto impl = std::make_unique<zadezma::OnsetDetectionFunctions>(detail::idx(fft_size), detail::idx(max_filter));
        // init gets the filter size as asked for, not the raised one.
        impl->init(detail::idx(window_size), detail::idx(fft_size), detail::idx(filter_size));
        return Onset(std::move(impl), window_size, fft_size, max_filter);
    } catch (const std::bad_alloc&) {
        return err("failed to create OnsetDetectionFunctions instance");
    }
}

double Onset::process_frame(std::span<const double> input, unsigned function, std::size_t filter_size,
                            std::size_t frame_delta) {
    detail::check_onset_frame(input.size(), window_size_, frame_delta, function, filter_size, max_filter_size_);
    return impl_->processFrame(input.data(), static_cast<int>(function), detail::idx(filter_size),
                               detail::idx(frame_delta));
}

} // namespace flucoma_bind
