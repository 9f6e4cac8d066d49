#pragma once
// Checked short-time Fourier transform of single frames.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class Stft;
}

namespace flucoma_bind {

struct ComplexSpectrum {
    std::vector<std::complex<double>> bins;

    // The magnitude of each bin, sqrt(re^2 + im^2) (hypot to within an ulp).
    std::vector<double> magnitudes() const;
};

// The magnitudes of `bins` written to `out`, which must hold as many values
// (else the program stops): the same numbers as ComplexSpectrum::magnitudes.
void magnitudes_into(std::span<const std::complex<double>> bins, std::span<double> out);

class Stft {
public:
    // window_type: 0 Hann, 1 Hann derivative, 2 Hamming, 3 Blackman-Harris,
    // 4 Gaussian; other values fail to create.
    static Result<Stft> create(std::size_t window_size, std::size_t fft_size, std::size_t hop_size,
                               int window_type = 0);

    Stft(Stft&&) noexcept;
    Stft& operator=(Stft&&) noexcept;
    ~Stft();

    std::size_t window_size() const { return window_size_; }
    std::size_t fft_size() const { return fft_size_; }
    std::size_t hop_size() const { return hop_size_; }
    std::size_t bin_count() const { return fft_size_ / 2 + 1; }

    // frame.size() must equal window_size() (else the program stops).
    ComplexSpectrum process_frame(std::span<const double> frame);
    // The same spectrum written to `out`, which must hold bin_count() values
    // (else the program stops), for callers that reuse one buffer.
    void process_frame_into(std::span<const double> frame, std::span<std::complex<double>> out);

private:
    Stft(std::unique_ptr<zadezma::Stft> impl, std::size_t window, std::size_t fft, std::size_t hop);

    std::unique_ptr<zadezma::Stft> impl_;
    std::size_t window_size_;
    std::size_t fft_size_;
    std::size_t hop_size_;
};

} // namespace flucoma_bind
