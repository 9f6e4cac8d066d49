#pragma once
// Checked onset slicer: one pass over one signal, frame by frame.
#include <cstddef>
#include <memory>
#include <span>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class OnsetSegmentation;
}

namespace flucoma_bind {

class OnsetSlice {
public:
    static Result<OnsetSlice> create(std::size_t window_size, std::size_t fft_size, std::size_t filter_size);

    OnsetSlice(OnsetSlice&&) noexcept;
    OnsetSlice& operator=(OnsetSlice&&) noexcept;
    ~OnsetSlice();

    std::size_t window_size() const { return window_size_; }
    std::size_t fft_size() const { return fft_size_; }
    std::size_t max_filter_size() const { return max_filter_size_; }

    // 1.0 when this frame starts a slice: its detection value is above the
    // threshold, the previous one was below it and the last slice lies more
    // than debounce frames back. Same frame checks as Onset::process_frame.
    double process_frame(std::span<const double> input, unsigned function, std::size_t filter_size, double threshold,
                         std::size_t debounce, std::size_t frame_delta);

private:
    OnsetSlice(std::unique_ptr<zadezma::OnsetSegmentation> impl, std::size_t window, std::size_t fft,
               std::size_t max_filter);

    std::unique_ptr<zadezma::OnsetSegmentation> impl_;
    std::size_t window_size_;
    std::size_t fft_size_;
    std::size_t max_filter_size_;
};

} // namespace flucoma_bind
