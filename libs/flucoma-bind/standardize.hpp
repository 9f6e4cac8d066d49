#pragma once
// Fitted standard scaler: each feature to zero mean and unit deviation.
#include <cstddef>
#include <memory>
#include <optional>

#include "flucoma-bind/matrix.hpp"
#include "flucoma-bind/result.hpp"

namespace zadezma {
class Standardization;
}

namespace flucoma_bind {

class Standardize {
public:
    static Result<Standardize> create();

    Standardize(Standardize&&) noexcept;
    Standardize& operator=(Standardize&&) noexcept;
    ~Standardize();

    // Fits on data (rows = observations, cols = features).
    void fit(const Matrix& data);
    bool initialized() const;
    std::optional<std::size_t> feature_count() const { return feature_count_; }

    // The forward transform into a new matrix of the same shape.
    Result<Matrix> process_internal(const Matrix& data) const;

private:
    explicit Standardize(std::unique_ptr<zadezma::Standardization> impl);

    std::unique_ptr<zadezma::Standardization> impl_;
    std::optional<std::size_t> feature_count_;
};

} // namespace flucoma_bind
