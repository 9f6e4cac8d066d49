#pragma once
// Checked principal component analysis with an optional scaler fitted in
// front of it.
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "flucoma-bind/matrix.hpp"
#include "flucoma-bind/normalize.hpp"
#include "flucoma-bind/result.hpp"
#include "flucoma-bind/robust_scale.hpp"
#include "flucoma-bind/standardize.hpp"

namespace zadezma {
class Pca;
}

namespace flucoma_bind {

struct PcaScaler {
    struct None {};
    struct Normalize {
        double min = 0.0;
        double max = 1.0;
    };
    struct Standardize {};
    struct RobustScale {
        double low_percentile = 25.0;
        double high_percentile = 75.0;
    };
    std::variant<None, Normalize, Standardize, RobustScale> kind;
};

struct PcaConfig {
    PcaScaler scaler;
    bool whiten = false;
};

// The scaler a Pca fitted: identity (monostate) or one of the three.
using FittedScaler =
    std::variant<std::monostate, flucoma_bind::Normalize, flucoma_bind::Standardize, flucoma_bind::RobustScale>;

struct PcaProjection {
    Matrix points;          // rows x target_dims
    double explained_ratio; // share of the variance on the kept axes
};

class Pca {
public:
    static Result<Pca> create(const PcaConfig& config);

    Pca(Pca&&) noexcept;
    Pca& operator=(Pca&&) noexcept;
    ~Pca();

    const PcaConfig& config() const { return config_; }
    std::optional<std::size_t> feature_count() const { return feature_count_; }

    // rows = observations, cols = features. A failure leaves the previous
    // fit in place; a success replaces it.
    Result<void> fit(const Matrix& data);
    Result<PcaProjection> transform(const Matrix& data, std::size_t target_dims) const;
    Result<PcaProjection> fit_transform(const Matrix& data, std::size_t target_dims);

private:
    Pca(std::unique_ptr<zadezma::Pca> impl, const PcaConfig& config);

    std::unique_ptr<zadezma::Pca> impl_;
    PcaConfig config_;
    std::optional<std::size_t> feature_count_;
    std::optional<FittedScaler> scaler_;
};

} // namespace flucoma_bind
