#pragma once
// Checked loudness meter: ungated mean-square loudness (optionally
// K-weighted) and peak (optionally true peak) of one frame, in dB. Memory
// does not grow with the frame size, so a whole file can be one frame.
#include <cstddef>
#include <memory>
#include <span>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class Loudness;
}

namespace flucoma_bind {

struct LoudnessFrame {
    double loudness_db;
    double peak_db;
};

class Loudness {
public:
    static Result<Loudness> create(std::size_t frame_size, double sample_rate);

    Loudness(Loudness&&) noexcept;
    Loudness& operator=(Loudness&&) noexcept;
    ~Loudness();

    std::size_t frame_size() const { return frame_size_; }

    // frame.size() must equal frame_size() (else the program stops). Filter
    // and interpolator histories carry over to the next frame. The float
    // form gives the same numbers without a 64-bit copy of the samples.
    LoudnessFrame process_frame(std::span<const double> frame, bool k_weighting, bool true_peak);
    LoudnessFrame process_frame(std::span<const float> frame, bool k_weighting, bool true_peak);

private:
    Loudness(std::unique_ptr<zadezma::Loudness> impl, std::size_t frame_size);
    void check_length(std::size_t length) const;

    std::unique_ptr<zadezma::Loudness> impl_;
    std::size_t frame_size_;
};

} // namespace flucoma_bind
