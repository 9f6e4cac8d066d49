/*
 * Scales matrices with a zadezma min-max scaler that must be fitted first. fit stores the ranges
 * in the engine and the column count here; process_internal then needs a matrix with that same
 * column count, though the number of rows may differ.
 */
#include "flucoma-bind/normalize.hpp"

#include <new>

#include "flucoma-bind/sizes.hpp"
#include "zadezma/normalization.hpp"

namespace flucoma_bind {

Normalize::Normalize(std::unique_ptr<zadezma::Normalization> impl) : impl_(std::move(impl)) {}
Normalize::Normalize(Normalize&&) noexcept = default;
Normalize& Normalize::operator=(Normalize&&) noexcept = default;
Normalize::~Normalize() = default;

Result<Normalize> Normalize::create() {
    try {
        return Normalize(std::make_unique<zadezma::Normalization>());
    } catch (const std::bad_alloc&) {
        return err("failed to create Normalization instance");
    }
}

// A later fit also replaces the stored column count.
void Normalize::fit(const Matrix& data, double min, double max) {
    impl_->fit(data.data().data(), detail::idx(data.rows()), detail::idx(data.cols()), min, max);
    feature_count_ = data.cols();
}

bool Normalize::initialized() const { return impl_->initialized(); }

Result<Matrix> Normalize::process_internal(const Matrix& data) const {
    if (!impl_->initialized()) return err("normalizer is not fitted");
    if (feature_count_ != data.cols()) return err("cols must match fitted feature dimension");
    Matrix out(data.rows(), data.cols());
    // Only the row count is passed along, so the engine relies on its fitted column count; hence
    // the check above.
    impl_->process(data.data().data(), detail::idx(data.rows()), out.data_mut().data(), false);
    return out;
}

} // namespace flucoma_bind
