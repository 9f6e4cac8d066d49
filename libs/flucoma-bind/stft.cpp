/*
 * Runs a windowed Fourier transform on one frame at a time and turns complex bins into magnitudes.
 * Sizes are checked once in create(), which returns an error, while a wrong buffer length in a
 * later call stops the program. process_frame() allocates the spectrum and hands over to
 * process_frame_into(), so both give the same bins.
 */
#include "flucoma-bind/stft.hpp"

#include <new>

#include "flucoma-bind/fatal.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/stft.hpp"
#include "zadezma/windows.hpp"

namespace flucoma_bind {

std::vector<double> ComplexSpectrum::magnitudes() const {
    std::vector<double> out(bins.size());
    zadezma::Stft::magnitude(bins.data(), static_cast<zadezma::index>(bins.size()), out.data());
    return out;
}

void magnitudes_into(std::span<const std::complex<double>> bins, std::span<double> out) {
    // The library call takes two bare pointers and one count, so unequal lengths have to be caught
    // here.
    if (out.size() != bins.size())
        programming_error("output length (" + detail::num(out.size()) + ") must equal the bin count (" +
                          detail::num(bins.size()) + ")");
    zadezma::Stft::magnitude(bins.data(), static_cast<zadezma::index>(bins.size()), out.data());
}

Stft::Stft(std::unique_ptr<zadezma::Stft> impl, std::size_t window, std::size_t fft, std::size_t hop)
    : impl_(std::move(impl)), window_size_(window), fft_size_(fft), hop_size_(hop) {}
Stft::Stft(Stft&&) noexcept = default;
Stft& Stft::operator=(Stft&&) noexcept = default;
Stft::~Stft() = default;

Result<Stft> Stft::create(std::size_t window_size, std::size_t fft_size, std::size_t hop_size, int window_type) {
    if (window_size == 0) return err("window_size must be > 0");
    if (fft_size < window_size) return err("fft_size must be >= window_size");
    if (hop_size == 0) return err("hop_size must be > 0");
    // window_size needs no range check of its own, because it is already known to be at most
    // fft_size.
    if (!zadezma::isValidWindowType(window_type) || !detail::fits(fft_size) || !detail::fits(hop_size))
        return err("failed to create STFT instance");
    try {
        auto impl = std::make_unique<zadezma::Stft>(detail::idx(window_size), detail::idx(fft_size),
                                                    detail::idx(hop_size), window_type);
        return Stft(std::move(impl), window_size, fft_size, hop_size);
    } catch (const std::bad_alloc&) {
        return err("failed to create STFT instance");
    }
}

ComplexSpectrum Stft::process_frame(std::span<const double> frame) {
    ComplexSpectrum out;
    // Sized first so that the length check in process_frame_into() holds: an fft_size of 1024
    // gives 513 bins.
    out.bins.assign(bin_count(), {});
    process_frame_into(frame, out.bins);
    return out;
}

void Stft::process_frame_into(std::span<const double> frame, std::span<std::complex<double>> out) {
    if (frame.size() != window_size_)
        programming_error("frame length (" + detail::num(frame.size()) + ") must equal window_size (" +
                          detail::num(window_size_) + ")");
    if (out.size() != bin_count())
        programming_error("output length (" + detail::num(out.size()) + ") must equal bin_count (" +
                          detail::num(bin_count()) + ")");
    impl_->processFrame(frame.data(), out.data());
}

} // namespace flucoma_bind
