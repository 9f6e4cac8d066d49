#pragma once
// Checked onset detection functions (median-detrended spectral novelty).
#include <cstddef>
#include <memory>
#include <span>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class OnsetDetectionFunctions;
}

namespace flucoma_bind {

// Detection function indices: 0 energy, 1 high-frequency content, 2 spectral
// flux, 3 modified Kullback-Leibler, 4 Itakura-Saito, 5 cosine distance,
// 6 phase deviation, 7 weighted phase deviation, 8 complex-domain
// deviation, 9 rectified complex-domain deviation.
inline constexpr unsigned kDetectionFunctionCount = 10;

class Onset {
public:
    // max_filter_size() is filter_size raised to at least 3.
    static Result<Onset> create(std::size_t window_size, std::size_t fft_size, std::size_t filter_size);

    Onset(Onset&&) noexcept;
    Onset& operator=(Onset&&) noexcept;
    ~Onset();

    std::size_t window_size() const { return window_size_; }
    std::size_t fft_size() const { return fft_size_; }
    std::size_t max_filter_size() const { return max_filter_size_; }

    // input holds at least window_size + frame_delta samples, filter_size is
    // at most max_filter_size() and function < kDetectionFunctionCount (each
    // else the program stops).
    double process_frame(std::span<const double> input, unsigned function, std::size_t filter_size,
                         std::size_t frame_delta);

private:
    Onset(std::unique_ptr<zadezma::OnsetDetectionFunctions> impl, std::size_t window, std::size_t fft,
          std::size_t max_filter);

    std::unique_ptr<zadezma::OnsetDetectionFunctions> impl_;
    std::size_t window_size_;
    std::size_t fft_size_;
    std::size_t max_filter_size_;
};

namespace detail {
// The frame checks shared by Onset and OnsetSlice.
void check_onset_frame(std::size_t length, std::size_t window_size, std::size_t frame_delta, unsigned function,
                       std::size_t filter_size, std::size_t max_filter_size);
} // namespace detail

} // namespace flucoma_bind
