/*
 * Turns magnitude spectra into mel bands through a zadezma filterbank of fixed shape. create
 * checks the settings, allocates the engine and then initialises it, and the accepted n_bins and
 * n_bands are kept for checking later frames. Both processing calls end in process_frame_into,
 * which holds the length checks.
 */
#include "flucoma-bind/mel_bands.hpp"

#include <new>

#include "flucoma-bind/fatal.hpp"
#include "flucoma-bind/sizes.hpp"
#include "zadezma/mel_bands.hpp"

namespace flucoma_bind {

MelBands::MelBands(std::unique_ptr<zadezma::MelBands> impl, std::size_t n_bins, std::size_t n_bands)
    : impl_(std::move(impl)), n_bins_(n_bins), n_bands_(n_bands) {}
// Defined where zadezma::MelBands is complete, as unique_ptr needs for deletion.
MelBands::MelBands(MelBands&&) noexcept = default;
MelBands& MelBands::operator=(MelBands&&) noexcept = default;
MelBands::~MelBands() = default;

Result<MelBands> MelBands::create(std::size_t n_bands, std::size_t n_bins, std::size_t window_size, double lo_hz,
                                  double hi_hz, double sample_rate) {
    if (n_bands < 2) return err("n_bands must be >= 2");
    if (n_bins == 0) return err("n_bins must be > 0");
    // Negated so that a NaN in either frequency is refused as well.
    if (!(lo_hz < hi_hz)) return err("lo_hz must be < hi_hz");
    if (!(sample_rate > 0.0)) return err("sample_rate must be > 0");
    if (window_size == 0) return err("window_size must be > 0");
    // Sizes beyond the index range give the same message as a failed allocation, so callers can't
    // tell the two apart.
    if (!detail::fits(n_bands) || !detail::fits(n_bins) || n_bands * n_bins > detail::kMaxSize)
        return err("failed to create MelBands instance");
    try {
        // Sized for an FFT of 2 * n_bins - 2 points: exactly n_bins columns.
        const auto max_fft = detail::idx(2 * n_bins - 2);
        auto impl = std::make_unique<zadezma::MelBands>(detail::idx(n_bands), max_fft);
        impl->init(lo_hz, hi_hz, detail::idx(n_bands), detail::idx(n_bins), sample_rate, detail::idx(window_size));
        return MelBands(std::move(impl), n_bins, n_bands);
    } catch (const std::bad_alloc&) {
        return err("failed to create MelBands instance");
    }
}

std::vector<double> MelBands::process_frame(std::span<const double> magnitudes, bool mag_norm, bool use_power,
                                            bool log_output) {
    // Allocates on each call; a loop over many frames can reuse one buffer with
    // process_frame_into.
    std::vector<double> out(n_bands_);
    process_frame_into(magnitudes, out, mag_norm, use_power, log_output);
    return out;
}

void MelBands::process_frame_into(std::span<const double> magnitudes, std::span<double> out, bool mag_norm,
                                  bool use_power, bool log_output) {
    // The engine receives bare pointers without lengths, so both spans must be checked before the
    // call.
    if (magnitudes.size() != n_bins_)
        programming_error("magnitudes length (" + detail::num(magnitudes.size()) + ") must equal n_bins (" +
                          detail::num(n_bins_) + ")");
    if (out.size() != n_bands_)
        programming_error("output length (" + detail::num(out.size()) + ") must equal n_bands (" +
                          detail::num(n_bands_) + ")");
    impl_->processFrame(magnitudes.data(), out.data(), mag_norm, use_power, log_output);
}

} // namespace flucoma_bind
