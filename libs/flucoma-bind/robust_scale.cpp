/*
 * Puts the library's robust scaler behind checked calls that report failure as a Result. Control
 * runs from create(), which owns the allocation, through fit(), which records the column count, to
 * process_internal(), which tests both the fitted state and that count before it touches any
 * output.
 */
#include "flucoma-bind/robust_scale.hpp"

#include <new>

#include "flucoma-bind/sizes.hpp"
#include "zadezma/robust_scaling.hpp"

namespace flucoma_bind {

RobustScale::RobustScale(std::unique_ptr<zadezma::RobustScaling> impl) : impl_(std::move(impl)) {}
RobustScale::RobustScale(RobustScale&&) noexcept = default;
RobustScale& RobustScale::operator=(RobustScale&&) noexcept = default;
RobustScale::~RobustScale() = default;

Result<RobustScale> RobustScale::create() {
    try {
        return RobustScale(std::make_unique<zadezma::RobustScaling>());
    } catch (const std::bad_alloc&) {
        return err("failed to create RobustScaling instance");
    }
}

void RobustScale::fit(const Matrix& data, double low_percentile, double high_percentile) {
    impl_->fit(data.data().data(), detail::idx(data.rows()), detail::idx(data.cols()), low_percentile, high_percentile);
    feature_count_ = data.cols();
}

bool RobustScale::initialized() const { return impl_->initialized(); }

Result<Matrix> RobustScale::process_internal(const Matrix& data) const {
    if (!impl_->initialized()) return err("robust scaler is not fitted");
    if (feature_count_ != data.cols()) return err("cols must match fitted feature dimension");
    Matrix out(data.rows(), data.cols());
    // process() is given the row count but no width, so the column check above has to come first.
    impl_->process(data.data().data(), detail::idx(data.rows()), out.data_mut().data(), false);
    return out;
}

} // namespace flucoma_bind
