/*
 * Marks the frames where a new slice starts, using a zadezma segmentation engine. Its sizes are
 * set up as in Onset, and each frame goes through the same check_onset_frame before the engine
 * sees it. The engine compares a frame with earlier ones, so one object should serve one signal,
 * with its frames in order.
 */
#include "flucoma-bind/onset_seg.hpp"

#include <algorithm>
#include <new>

#include "flucoma-bind/onset.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/onset_segmentation.hpp"

namespace flucoma_bind {

OnsetSlice::OnsetSlice(std::unique_ptr<zadezma::OnsetSegmentation> impl, std::size_t window, std::size_t fft,
                       std::size_t max_filter)
    : impl_(std::move(impl)), window_size_(window), fft_size_(fft), max_filter_size_(max_filter) {}
OnsetSlice::OnsetSlice(OnsetSlice&&) noexcept = default;
OnsetSlice& OnsetSlice::operator=(OnsetSlice&&) noexcept = default;
OnsetSlice::~OnsetSlice() = default;

Result<OnsetSlice> OnsetSlice::create(std::size_t window_size, std::size_t fft_size, std::size_t filter_size) {
    if (window_size == 0) return err("window_size must be > 0");
    if (fft_size < window_size) return err("fft_size must be >= window_size");
    // Keep this minimum equal to the one in Onset::create: it becomes the limit that
    // check_onset_frame applies to later filter sizes.
    const std::size_t max_filter = std::max<std::size_t>(filter_size, 3);
    if (!detail::fits(fft_size) || !detail::fits(max_filter)) return err("failed to create OnsetSlice instance");
    try {
        auto impl = std::make_unique<zadezma::OnsetSegmentation>(detail::idx(fft_size), detail::idx(max_filter));
        impl->init(detail::idx(window_size), detail::idx(fft_size), detail::idx(filter_size));
        return OnsetSlice(std::move(impl), window_size, fft_size, max_filter);
    } catch (const std::bad_alloc&) {
        return err("failed to create OnsetSlice instance");
    }
}

double OnsetSlice::process_frame(std::span<const double> input, unsigned function, std::size_t filter_size,
                                 double threshold, std::size_t debounce, std::size_t frame_delta) {
    detail::check_onset_frame(input.size(), window_size_, frame_delta, function, filter_size, max_filter_size_);
    // debounce is capped at kMaxSize rather than refused, so a very large value just means a very
    // long wait between slices.
    return impl_->processFrame(input.data(), static_cast<int>(function), detail::idx(filter_size), threshold,
                               detail::idx(std::min(debounce, detail::kMaxSize)), detail::idx(frame_delta));
}

} // namespace flucoma_bind
