#pragma once
// Checked mel filterbank over magnitude spectra.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class MelBands;
}

namespace flucoma_bind {

class MelBands {
public:
    static Result<MelBands> create(std::size_t n_bands, std::size_t n_bins, std::size_t window_size, double lo_hz,
                                   double hi_hz, double sample_rate);

    MelBands(MelBands&&) noexcept;
    MelBands& operator=(MelBands&&) noexcept;
    ~MelBands();

    std::size_t n_bins() const { return n_bins_; }
    std::size_t n_bands() const { return n_bands_; }

    // magnitudes.size() must equal n_bins() (else the program stops); the
    // input is never modified. Returns n_bands() values.
    std::vector<double> process_frame(std::span<const double> magnitudes, bool mag_norm, bool use_power,
                                      bool log_output);
    // The same bands written to `out`, which must hold n_bands() values
    // (else the program stops).
    void process_frame_into(std::span<const double> magnitudes, std::span<double> out, bool mag_norm, bool use_power,
                            bool log_output);

private:
    MelBands(std::unique_ptr<zadezma::MelBands> impl, std::size_t n_bins, std::size_t n_bands);

    std::unique_ptr<zadezma::MelBands> impl_;
    std::size_t n_bins_;
    std::size_t n_bands_;
};

} // namespace flucoma_bind
