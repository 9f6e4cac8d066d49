/*
 * Fits a principal component analysis on optionally scaled data and projects matrices onto its
 * leading components. fit runs the configured scaler first, fits the PCA on the result and then
 * keeps the scaler; transform applies that kept scaler to new data before projecting. The PCA, its
 * column count and its scaler belong together and must come from the same fit. Failures come back
 * as error values.
 */
#include "flucoma-bind/pca.hpp"

#include <new>

#include "flucoma-bind/sizes.hpp"
#include "zadezma/pca.hpp"

namespace flucoma_bind {
namespace {

// Fits the configured scaler on data and returns it with the scaled data.
struct Scaled {
    FittedScaler scaler;
    Matrix data;
};

// The steps shared by the scalers: create, fit, check, scale. The fit argument is a callback
// because each scaler takes different settings; it runs before this function returns, so its
// captures by reference stay valid.
template <class Scaler, class Fit>
Result<Scaled> fit_scaler(const Matrix& data, const char* not_fitted, Fit fit) {
    auto created = Scaler::create();
    if (!created) return std::move(created).take_error();
    Scaler scaler = std::move(created).value();
    fit(scaler);
    // The callback gives no result, so initialized() is what shows a fit that didn't take.
    if (!scaler.initialized()) return err(not_fitted);
    auto scaled = scaler.process_internal(data);
    if (!scaled) return std::move(scaled).take_error();
    return Scaled{FittedScaler(std::move(scaler)), std::move(scaled).value()};
}

Result<Scaled> scale_for_fit(const PcaScaler& config, const Matrix& data) {
    struct Visitor {
        const Matrix& data;
        // Without a scaler the matrix is copied, so callers get an owned result in each case.
        Result<Scaled> operator()(const PcaScaler::None&) const { return Scaled{FittedScaler(std::monostate{}), data}; }
        Result<Scaled> operator()(const PcaScaler::Normalize& n) const {
            return fit_scaler<Normalize>(data, "normalizer is not fitted",
                                         [&](Normalize& s) { s.fit(data, n.min, n.max); });
        }
        Result<Scaled> operator()(const PcaScaler::Standardize&) const {
            return fit_scaler<Standardize>(data, "standardizer is not fitted", [&](Standardize& s) { s.fit(data); });
        }
        Result<Scaled> operator()(const PcaScaler::RobustScale& r) const {
            return fit_scaler<RobustScale>(data, "robust scaler is not fitted",
                                           [&](RobustScale& s) { s.fit(data, r.low_percentile, r.high_percentile); });
        }
    };
    return std::visit(Visitor{data}, config.kind);
}

// Uses the ranges learned in fit and never refits, so new rows land in the same coordinates as the
// training data.
Result<Matrix> apply_scaler(const FittedScaler& scaler, const Matrix& data) {
    struct Visitor {
        const Matrix& data;
        Result<Matrix> operator()(const std::monostate&) const { return data; }
        Result<Matrix> operator()(const Normalize& s) const { return s.process_internal(data); }
        Result<Matrix> operator()(const Standardize& s) const { return s.process_internal(data); }
        Result<Matrix> operator()(const RobustScale& s) const { return s.process_internal(data); }
    };
    return std::visit(Visitor{data}, scaler);
}

} // namespace

Pca::Pca(std::unique_ptr<zadezma::Pca> impl, const PcaConfig& config) : impl_(std::move(impl)), config_(config) {}
Pca::Pca(Pca&&) noexcept = default;
Pca& Pca::operator=(Pca&&) noexcept = default;
Pca::~Pca() {
    impl_.reset(); // the PCA object goes first, then its scaler
    scaler_.reset();
}

Result<Pca> Pca::create(const PcaConfig& config) {
    if (const auto* n = std::get_if<PcaScaler::Normalize>(&config.scaler.kind)) {
        // Equal bounds would squeeze each feature to a single value and leave the PCA no variance.
        if (n->min == n->max) return err("Normalize scaler requires min != max");
    }
    if (const auto* r = std::get_if<PcaScaler::RobustScale>(&config.scaler.kind)) {
        if (!detail::in_percent_range(r->low_percentile)) return err("RobustScale low_percentile must be in [0, 100]");
        if (!detail::in_percent_range(r->high_percentile))
            return err("RobustScale high_percentile must be in [0, 100]");
        // Equal percentiles are accepted; only a reversed pair is refused.
        if (r->low_percentile > r->high_percentile) return err("RobustScale low_percentile must be <= high_percentile");
    }
    try {
        return Pca(std::make_unique<zadezma::Pca>(), config);
    } catch (const std::bad_alloc&) {
        return err("failed to create PCA instance");
    }
}

Result<void> Pca::fit(const Matrix& data) {
    // The new scaler stays in a local until the PCA has accepted the data, so an early return
    // leaves the old scaler in place beside the old fit.
    auto scaled = scale_for_fit(config_.scaler, data);
    if (!scaled) return std::move(scaled).take_error();
    // Non-finite data (or a failed decomposition) leaves the previous fit.
    if (!impl_->fit(scaled->data.data().data(), detail::idx(data.rows()), detail::idx(data.cols())))
        return err("PCA is not fitted");
    // From here on nothing returns an error, so the column count and scaler change together with
    // the PCA.
    feature_count_ = data.cols();
    scaler_.reset();
    scaler_.emplace(std::move(scaled->scaler));
    return {};
}

Result<PcaProjection> Pca::transform(const Matrix& data, std::size_t target_dims) const {
    if (!impl_->initialized()) return err("PCA is not fitted");
    if (feature_count_ != data.cols()) return err("cols must match fitted feature dimension");
    if (target_dims == 0) return err("target_dims must be > 0");
    // With 10 fitted columns, target_dims may be 1 to 10.
    if (data.cols() < target_dims) return err("target_dims must be <= input cols");
    if (!scaler_) return err("PCA is not fitted");
    auto scaled = apply_scaler(*scaler_, data);
    if (!scaled) return std::move(scaled).take_error();
    // One output row per input row, but only target_dims columns, so the buffer matches the
    // dimensions passed to the engine.
    Matrix out(data.rows(), target_dims);
    const double ratio = impl_->transform(scaled->data().data(), detail::idx(data.rows()), out.data_mut().data(),
                                          detail::idx(target_dims), config_.whiten);
    return PcaProjection{std::move(out), ratio};
}

Result<PcaProjection> Pca::fit_transform(const Matrix& data, std::size_t target_dims) {
    // A failed fit returns here, so data is never projected with an older fit. If only target_dims
    // is bad, the error comes from transform and the new fit remains.
    if (auto fitted = fit(data); !fitted) return std::move(fitted).take_error();
    return transform(data, target_dims);
}

} // namespace flucoma_bind
