#pragma once
// The analysis settings that the reference values in
// tests/libs/zadezma/golden.json were computed with: STFT window and FFT
// 1024 with hop 256, novelty kernel 31, filter 3, threshold 0.1, slices at
// least 2 frames apart.
#include "core/json/analysis_records.hpp"

namespace tests::support {

inline analysis_types::AnalysisParams reference_params() {
    analysis_types::AnalysisParams p;
    p.window_size = 1024;
    p.hop_size = 256;
    p.fft_size = 1024;
    p.novelty_kernel = 31;
    p.novelty_filter = 3;
    p.novelty_threshold = 0.1f;
    p.min_slice_length = 2;
    return p;
}

} // namespace tests::support
