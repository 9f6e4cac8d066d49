#pragma once
// Checked novelty slicer over feature frames.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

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

    // process_frame over a whole sequence in three steps; the first two may
    // run in any order or in parallel, then slice_point in frame order gives
    // what process_frame gives frame by frame, number for number. frames[i]
    // points at n_dims() values.
    std::size_t kernel_size() const;
    // out: kernel_size() similarities of frame b with the frames before it.
    void similarities_at(const std::vector<const double*>& frames, std::size_t b, std::span<double> out) const;
    // Raw novelty at frame f from the similarities of frames first..f,
    // kernel_size() each (first at most f + 1 - kernel_size(), or 0).
    double novelty_at(std::span<const double> similarities, std::size_t first, std::size_t f) const;
    double slice_point(double novelty, std::size_t min_slice_length, double threshold);

private:
    NoveltySlice(std::unique_ptr<zadezma::NoveltySegmentation> impl, std::size_t n_dims);

    std::unique_ptr<zadezma::NoveltySegmentation> impl_;
    std::size_t n_dims_;
};

} // namespace flucoma_bind
