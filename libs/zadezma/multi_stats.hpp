#pragma once
// Seven descriptive statistics per channel (mean, standard deviation,
// skewness, kurtosis, low, middle and high percentile), optionally for the
// first and second differences too, with joint outlier removal and weights.
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class MultiStats {
public:
    static constexpr index kStatsPerBlock = 7;

    // numDerivatives in [0, 2]; percentiles in percent.
    void init(index numDerivatives, double low, double middle, double high);
    index numDerivatives() const { return mNumDerivatives; }
    index outputColumns() const { return kStatsPerBlock * (mNumDerivatives + 1); }

    // in: channels x frames, row-major; out: channels x outputColumns(),
    // zero-filled first (it stays zero when no frame survives the outlier
    // removal or the weights sum to <= 0). cutoff < 0 keeps every frame.
    // weights: frames values, or null.
    void process(const double* in, index channels, index frames, double* out, double cutoff = -1.0,
                 const double* weights = nullptr) const;

    // Unweighted block of seven for n values.
    void stats(const double* x, index n, double* out7) const;
    // Weighted block of seven (weights already normalised).
    void weightedStats(const double* x, const double* w, index n, double* out7) const;

private:
    index mNumDerivatives = 0;
    double mLow = 0.0;
    double mMiddle = 0.5;
    double mHigh = 1.0;
};

// Clears keep[i] for values outside [Q1 - k(Q3 - Q1), Q3 + k(Q3 - Q1)],
// never reaching past the quartile positions; never sets keep back.
void markOutliers(const double* x, index n, double k, std::vector<char>& keep);

} // namespace zadezma
