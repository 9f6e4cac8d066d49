#pragma once
// Dense row-major matrix of doubles, never empty.
#include <cstddef>
#include <span>
#include <vector>

#include "flucoma-bind/result.hpp"

namespace flucoma_bind {

class Matrix {
public:
    // Zero-filled. Zero rows or columns is a programming error.
    Matrix(std::size_t rows, std::size_t cols);

    // Takes over data (released on error).
    static Result<Matrix> from_vec(std::vector<double> data, std::size_t rows, std::size_t cols);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }

    // Row i (i < rows(), else a programming error).
    std::span<const double> row(std::size_t i) const;

    const std::vector<double>& data() const { return data_; }
    std::vector<double>& data_mut() { return data_; }
    std::vector<double> into_vec() && { return std::move(data_); }

    auto begin() const { return data_.begin(); }
    auto end() const { return data_.end(); }

private:
    Matrix(std::vector<double> data, std::size_t rows, std::size_t cols)
        : data_(std::move(data)), rows_(rows), cols_(cols) {}

    std::vector<double> data_;
    std::size_t rows_;
    std::size_t cols_;
};

} // namespace flucoma_bind
