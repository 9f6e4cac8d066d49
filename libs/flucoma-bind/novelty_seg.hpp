#pragma once
// Checked novelty slicer over feature frames.
#include <cstddef>
#include <memory>
#include <span>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class NoveltySegmentation;
}

namespace flucoma_bind {

class NoveltySlice {
public:
    static Result<NoveltySlice> create(std::size_t kernel_size, std::size_t n_dims, std::size_t filter_size);

    NoveltySlice(NoveltySlice&&) noexcept;
    NoveltySlice& operator=(NoveltySlice&&) noexcept;
    ~NoveltySlice();

    std::size_t n_dims() const { return n_dims_; }

    // frame.size() must equal n_dims() (else the program stops). 1.0 at a
    // slice point, else 0.0.
    double process_frame(std::span<const double> frame, std::size_t min_slice_length, double threshold);

private:
    NoveltySlice(std::unique_ptr<zadezma::NoveltySegmentation> impl, std::size_t n_dims);

    std::unique_ptr<zadezma::NoveltySegmentation> impl_;
    std::size_t n_dims_;
};

} // namespace flucoma_bind
