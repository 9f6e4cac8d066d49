/*
 * Puts the library's standard scaler behind checked calls that report failure as a Result. A
 * create() must be followed by fit(), which records the column count that process_internal() later
 * compares with its input before transforming into a fresh matrix.
 */
#include "flucoma-bind/standardize.hpp"

#include <new>

#include "flucoma-bind/sizes.hpp"
#include "zadezma/standardization.hpp"

namespace flucoma_bind {

Standardize::Standardize(std::unique_ptr<zadezma::Standardization> impl) : impl_(std::move(impl)) {}
Standardize::Standardize(Standardize&&) noexcept = default;
Standardize& Standardize::operator=(Standardize&&) noexcept = default;
Standardize::~Standardize() = default;

Result<Standardize> Standardize::create() {
    try {
        return Standardize(std::make_unique<zadezma::Standardization>());
    } catch (const std::bad_alloc&) {
        return err("failed to create Standardization instance");
    }
}

void Standardize::fit(const Matrix& data) {
    impl_->fit(data.data().data(), detail::idx(data.rows()), detail::idx(data.cols()));
    feature_count_ = data.cols();
}

bool Standardize::initialized() const { return impl_->initialized(); }

Result<Matrix> Standardize::process_internal(const Matrix& data) const {
    if (!impl_->initialized()) return err("standardizer is not fitted");
    // An empty optional compares unequal to every number, so a missing count also ends in this
    // error.
    if (feature_count_ != data.cols()) return err("cols must match fitted feature dimension");
    Matrix out(data.rows(), data.cols());
    impl_->process(data.data().data(), detail::idx(data.rows()), out.data_mut().data(), false);
    return out;
}

} // namespace flucoma_bind
