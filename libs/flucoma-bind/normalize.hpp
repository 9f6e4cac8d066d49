#pragma once
// Fitted min-max scaler: each feature mapped from its data range onto [min, max].
#include <cstddef>
#include <memory>
#include <optional>

#include "flucoma-bind/matrix.hpp"
#include "flucoma-bind/result.hpp"

namespace zadezma {
class Normalization;
}

namespace flucoma_bind {

class Normalize {
public:
    static Result<Normalize> create();

    Normalize(Normalize&&) noexcept;
    Normalize& operator=(Normalize&&) noexcept;
    ~Normalize();

    // Fits on data (rows = observations, cols = features).
    void fit(const Matrix& data, double min, double max);
    bool initialized() const;
    std::optional<std::size_t> feature_count() const { return feature_count_; }

    // The forward transform into a new matrix of the same shape.
    Result<Matrix> process_internal(const Matrix& data) const;

private:
    explicit Normalize(std::unique_ptr<zadezma::Normalization> impl);

    std::unique_ptr<zadezma::Normalization> impl_;
    std::optional<std::size_t> feature_count_;
};

} // namespace flucoma_bind
