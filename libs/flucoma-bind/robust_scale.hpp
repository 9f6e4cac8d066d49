#pragma once
// Fitted robust scaler: each feature centred on its median and divided by a percentile range.
#include <cstddef>
#include <memory>
#include <optional>

#include "flucoma-bind/matrix.hpp"
#include "flucoma-bind/result.hpp"

namespace zadezma {
class RobustScaling;
}

namespace flucoma_bind {

class RobustScale {
public:
    static Result<RobustScale> create();

    RobustScale(RobustScale&&) noexcept;
    RobustScale& operator=(RobustScale&&) noexcept;
    ~RobustScale();

    // Fits on data (rows = observations, cols = features).
    void fit(const Matrix& data, double low_percentile, double high_percentile);
    bool initialized() const;
    std::optional<std::size_t> feature_count() const { return feature_count_; }

    // The forward transform into a new matrix of the same shape.
    Result<Matrix> process_internal(const Matrix& data) const;

private:
    explicit RobustScale(std::unique_ptr<zadezma::RobustScaling> impl);

    std::unique_ptr<zadezma::RobustScaling> impl_;
    std::optional<std::size_t> feature_count_;
};

} // namespace flucoma_bind
