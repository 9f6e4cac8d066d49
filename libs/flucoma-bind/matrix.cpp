/*
 * Builds and reads a row-major matrix whose element count is rows * cols. The constructor stops
 * the program on a bad shape, while from_vec reports it as an error value. Rows are handed out as
 * views into the shared storage, not copies.
 */
#include "flucoma-bind/matrix.hpp"

#include <string>

#include "flucoma-bind/fatal.hpp"

namespace flucoma_bind {

Matrix::Matrix(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols) {
    if (rows == 0) programming_error("rows must be > 0");
    if (cols == 0) programming_error("cols must be > 0");
    std::size_t total = 0;
    if (__builtin_mul_overflow(rows, cols, &total))
        programming_error("rows * cols (" + std::to_string(rows) + " * " + std::to_string(cols) + ") overflows");
    data_.assign(total, 0.0);
}

Result<Matrix> Matrix::from_vec(std::vector<double> data, std::size_t rows, std::size_t cols) {
    if (rows == 0) return err("rows must be > 0");
    if (cols == 0) return err("cols must be > 0");
    std::size_t total = 0;
    // Without the overflow test, 2^63 rows by 2 columns would wrap to 0 in 64 bits and match an
    // empty vector.
    if (__builtin_mul_overflow(rows, cols, &total) || data.size() != total)
        return err("data length does not match rows * cols");
    return Matrix(std::move(data), rows, cols);
}

std::span<const double> Matrix::row(std::size_t i) const {
    if (i >= rows_)
        programming_error("row index (" + std::to_string(i) + ") must be < rows (" + std::to_string(rows_) + ")");
    // With 3 columns, row 2 is elements 6 to 8.
    return std::span<const double>(data_).subspan(i * cols_, cols_);
}

} // namespace flucoma_bind
