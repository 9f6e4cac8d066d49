#pragma once
// A minimal stereo grain renderer to measure the engine's grains against:
// per grain and frame, a linear-interpolated read of a mono source times a
// linear-interpolated window-table lookup, panned and summed to stereo. No
// sequencer, no fades, no mid/side, no edge handling.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench::reference {

struct Grain {
    double position = 0.0;
    double step = 1.0;
    float phase = 0.0f;      // window phase, 0..1
    float phase_step = 0.0f; // per frame
    float left = 0.0f;       // pan gains
    float right = 0.0f;
    std::uint64_t frames_left = 0;
};

// Adds `frames` frames of every grain into `left` and `right`; a grain whose
// frames run out stops early and is left with frames_left 0.
void render(const std::vector<float>& source, const std::vector<float>& window, std::vector<Grain>& grains, float* left,
            float* right, std::size_t frames);

} // namespace bench::reference
