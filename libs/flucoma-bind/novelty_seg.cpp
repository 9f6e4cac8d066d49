/*
 * Finds slice points in a sequence of feature frames with a zadezma novelty engine. process_frame
 * does all the work for one frame, while similarities_at, novelty_at and slice_point split it into
 * steps. The first two are const and work on buffers owned by the caller; slice_point, like
 * process_frame, isn't const and goes through the engine's peak picking.
 */
#include "flucoma-bind/novelty_seg.hpp"

#include <algorithm>
#include <new>

#include "flucoma-bind/fatal.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/novelty_segmentation.hpp"

namespace flucoma_bind {

NoveltySlice::NoveltySlice(std::unique_ptr<zadezma::NoveltySegmentation> impl, std::size_t n_dims)
    : impl_(std::move(impl)), n_dims_(n_dims) {}
NoveltySlice::NoveltySlice(NoveltySlice&&) noexcept = default;
NoveltySlice& NoveltySlice::operator=(NoveltySlice&&) noexcept = default;
NoveltySlice::~NoveltySlice() = default;

Result<NoveltySlice> NoveltySlice::create(std::size_t kernel_size, std::size_t n_dims, std::size_t filter_size) {
    // The even test covers zero too, since 0 % 2 is 0.
    if (kernel_size % 2 == 0) return err("kernel_size must be odd and > 0");
    if (n_dims == 0) return err("n_dims must be > 0");
    if (filter_size % 2 == 0) return err("filter_size must be odd and > 0");
    // The kernel and similarity matrices are kernel_size^2 doubles.
    if (kernel_size > (std::size_t{1} << 16) || !detail::fits(n_dims) || !detail::fits(filter_size) ||
        kernel_size * n_dims > detail::kMaxSize)
        return err("failed to create NoveltySlice instance");
    try {
        const auto k = detail::idx(kernel_size), d = detail::idx(n_dims), f = detail::idx(filter_size);
        auto impl = std::make_unique<zadezma::NoveltySegmentation>(k, d, f);
        // The argument order differs from the constructor's: there the dimensions come second,
        // here the filter size does. All three have the same type, so the compiler wouldn't notice
        // a swap.
        impl->init(k, f, d);
        return NoveltySlice(std::move(impl), n_dims);
    } catch (const std::bad_alloc&) {
        return err("failed to create NoveltySlice instance");
    }
}

double NoveltySlice::process_frame(std::span<const double> frame, std::size_t min_slice_length, double threshold) {
    if (frame.size() != n_dims_)
        programming_error("input length (" + detail::num(frame.size()) + ") must equal n_dims (" +
                          detail::num(n_dims_) + ")");
    // A huge min_slice_length is capped at kMaxSize rather than refused, so it fits the engine's
    // index type.
    return impl_->processFrame(frame.data(), threshold, detail::idx(std::min(min_slice_length, detail::kMaxSize)));
}

std::size_t NoveltySlice::kernel_size() const { return static_cast<std::size_t>(impl_->kernelSize()); }

void NoveltySlice::similarities_at(const std::vector<const double*>& frames, std::size_t b,
                                   std::span<double> out) const {
    if (b >= frames.size() || out.size() != kernel_size())
        programming_error("frame " + detail::num(b) + " of " + detail::num(frames.size()) + " with " +
                          detail::num(out.size()) + " similarities");
    impl_->similaritiesAt(frames.data(), detail::idx(b), out.data());
}

double NoveltySlice::novelty_at(std::span<const double> similarities, std::size_t first, std::size_t f) const {
    const std::size_t k = kernel_size();
    // With k = 5 and f = 10, first may be at most 6, and at least 10 - first + 1 rows are needed:
    // 5 rows, or 25 values, for first = 6. With f = 2 the kernel reaches past the start, so first
    // must be 0. Testing f < first before the subtraction keeps f - first from wrapping.
    if (f < first || similarities.size() / k <= f - first || first > (f + 1 >= k ? f + 1 - k : 0))
        programming_error("similarities of frames " + detail::num(first) + " to " +
                          detail::num(first + similarities.size() / k) + " for frame " + detail::num(f));
    return impl_->noveltyAt(similarities.data(), detail::idx(first), detail::idx(f));
}

double NoveltySlice::slice_point(double novelty, std::size_t min_slice_length, double threshold) {
    return impl_->pickPeak(novelty, threshold, detail::idx(std::min(min_slice_length, detail::kMaxSize)));
}

} // namespace flucoma_bind
