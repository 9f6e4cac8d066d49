/*
 * Computes seven statistics for each channel, and optionally for its first and second differences,
 * over the frames that survive outlier removal. The process method zeroes the output, lets
 * markOutliers clear flags in one mask shared by all channels, normalises the weights of the kept
 * frames, then packs each channel's kept samples and passes them to stats or weightedStats. A
 * frame dropped for one channel is therefore dropped for all, which keeps samples and weights
 * aligned. The percentile levels come from init, so it has to run before process if other levels
 * or any differences are wanted.
 */
#include "zadezma/multi_stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zadezma {
namespace {

// Sorts positions instead of values, so callers can reach both the sample and its weight or keep
// flag. The comparison goes through lessNanLast because a plain < on data with NaN breaks the
// ordering std::sort requires.
std::vector<index> sortedOrder(const double* x, index n) {
    std::vector<index> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), index{0});
    std::sort(order.begin(), order.end(), [x](index a, index b) { return lessNanLast(x[a], x[b]); });
    return order;
}

} // namespace

// Quartiles come from all n values, whatever keep already holds, so the order in which channels
// are marked does not change the result.
void markOutliers(const double* x, index n, double k, std::vector<char>& keep) {
    if (n <= 0) return;
    const std::vector<index> order = sortedOrder(x, n);
    const index q1pos = percentileIndex(0.25, n), q3pos = percentileIndex(0.75, n);
    const double q1 = x[order[q1pos]], q3 = x[order[q3pos]];
    const double margin = k * (q3 - q1);
    // Both scans start at an extreme and stop at the first value inside the limits, since sorting
    // puts the rest inside too. With quartiles 2 and 4 and k = 1.5 the margin is 3, so values
    // below -1 or above 7 go, while exactly 7 stays.
    for (index i = 0; i < q1pos && x[order[i]] < q1 - margin; ++i) keep[order[i]] = 0;
    for (index i = n - 1; i > q3pos && x[order[i]] > q3 + margin; --i) keep[order[i]] = 0;
}

void MultiStats::init(index numDerivatives, double low, double middle, double high) {
    // Clamping keeps outputColumns() at 7, 14 or 21, the row width that process writes.
    mNumDerivatives = std::clamp<index>(numDerivatives, 0, 2);
    mLow = low / 100.0;
    mMiddle = middle / 100.0;
    mHigh = high / 100.0;
}

void MultiStats::stats(const double* x, index n, double* out) const {
    std::fill(out, out + kStatsPerBlock, 0.0);
    if (n <= 0) return;
    const double count = static_cast<double>(n);
    double sum = 0.0;
    for (index i = 0; i < n; ++i) sum += x[i];
    const double mean = sum / count;
    double var = 0.0;
    for (index i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
    const double sd = std::sqrt(var / count);
    // Constant input has zero deviation; dividing by 1 then gives z = 0, so skewness and kurtosis
    // come out 0 instead of NaN.
    const double scale = sd == 0.0 ? 1.0 : sd;
    double skew = 0.0, kurt = 0.0;
    for (index i = 0; i < n; ++i) {
        const double z = (x[i] - mean) / scale;
        skew += z * z * z;
        kurt += std::pow(z, 4.0);
    }
    // A copy is sorted because process still needs x in frame order to form the differences.
    std::vector<double> sorted(x, x + n);
    std::sort(sorted.begin(), sorted.end(), lessNanLast);
    out[0] = mean;
    out[1] = sd;
    out[2] = skew / count;
    // Nothing is subtracted, so a normal distribution gives about 3 here; the values 2 and 4 give
    // z = -1 and 1, hence 1.
    out[3] = kurt / count;
    out[4] = sorted[percentileIndex(mLow, n)];
    out[5] = sorted[percentileIndex(mMiddle, n)];
    out[6] = sorted[percentileIndex(mHigh, n)];
}

void MultiStats::weightedStats(const double* x, const double* w, index n, double* out) const {
    std::fill(out, out + kStatsPerBlock, 0.0);
    if (n <= 0) return;
    double mean = 0.0;
    for (index i = 0; i < n; ++i) mean += w[i] * x[i];
    double var = 0.0;
    for (index i = 0; i < n; ++i) var += w[i] * ((x[i] - mean) * (x[i] - mean));
    const double sd = std::sqrt(var);
    const double scale = sd == 0.0 ? 1.0 : sd;
    double skew = 0.0, kurt = 0.0;
    for (index i = 0; i < n; ++i) {
        const double z = (x[i] - mean) / scale;
        skew += w[i] * (z * z * z);
        kurt += w[i] * std::pow(z, 4.0);
    }
    out[0] = mean;
    out[1] = sd;
    out[2] = skew;
    out[3] = kurt;

    // Percentiles walk the cumulative weight in sorted order; a level never
    // reached keeps its default (minimum, (n-1)/2-th element, maximum).
    const std::vector<index> order = sortedOrder(x, n);
    double low = x[order[0]], middle = x[order[(n - 1) / 2]], high = x[order[n - 1]];
    bool lowSet = false, middleSet = false;
    double acc = w[order[0]], prev = 0.0;
    for (index i = 1; i < n; ++i) {
        acc += w[order[i]];
        const double before = x[order[i - 1]], here = x[order[i]];
        // The level lies between two cumulative sums and the nearer one picks the value; a tie
        // takes the lower value here but the upper one for middle and high. For 10, 20, 30, 40 at
        // weight 0.25 each, level 0.6 falls between 0.5 and 0.75 and gives 20.
        if (!lowSet && acc >= mLow) {
            low = std::abs(prev - mLow) <= std::abs(acc - mLow) ? before : here;
            lowSet = true;
        }
        // Each level waits for the one before it, so they must ascend; one step may still settle
        // all three.
        if (lowSet && !middleSet && acc >= mMiddle) {
            middle = std::abs(prev - mMiddle) < std::abs(acc - mMiddle) ? before : here;
            middleSet = true;
        }
        if (middleSet && acc >= mHigh) {
            high = std::abs(prev - mHigh) < std::abs(acc - mHigh) ? before : here;
            break;
        }
        prev = acc;
    }
    out[4] = low;
    out[5] = middle;
    out[6] = high;
}

void MultiStats::process(const double* in, index channels, index frames, double* out, double cutoff,
                         const double* weights) const {
    const index cols = outputColumns();
    std::fill(out, out + channels * cols, 0.0);
    if (channels <= 0 || frames <= 0) return;

    std::vector<char> keep(static_cast<size_t>(frames), 1);
    if (cutoff >= 0.0)
        for (index c = 0; c < channels; ++c) markOutliers(in + c * frames, frames, cutoff, keep);
    const index kept = std::count(keep.begin(), keep.end(), 1);
    if (kept == 0) return;

    std::vector<double> w;
    if (weights) {
        double raw = 0.0;
        for (index t = 0; t < frames; ++t) raw += weights[t];
        // The sum covers dropped frames and negative weights as well, and the negated test also
        // catches a NaN sum. Weights 3, -1, 2 sum to 4 and pass, then become 0.6, 0, 0.4.
        if (!(raw > 0.0)) return;
        w.reserve(static_cast<size_t>(kept));
        for (index t = 0; t < frames; ++t)
            if (keep[t]) w.push_back(weights[t] > 0.0 ? weights[t] : 0.0); // negatives and NaN count 0
        const double total = std::accumulate(w.begin(), w.end(), 0.0);
        // The positive weights may all sit on dropped frames; skipping the division then leaves
        // zeros instead of NaN.
        if (total > 0.0)
            for (double& v : w) v /= total;
    }

    std::vector<double> x(static_cast<size_t>(kept)), d1, d2;
    for (index c = 0; c < channels; ++c) {
        const double* src = in + c * frames;
        // Packing closes the gaps, so later differences can span dropped frames: if frames 0, 1
        // and 3 are kept, the second difference value is frame 3 minus frame 1.
        for (index t = 0, j = 0; t < frames; ++t)
            if (keep[t]) x[j++] = src[t];
        double* row = out + c * cols;
        auto block = [&](const std::vector<double>& v, index offset, double* dst) {
            if (weights)
                weightedStats(v.data(), w.data() + offset, static_cast<index>(v.size()), dst);
            else
                stats(v.data(), static_cast<index>(v.size()), dst);
        };
        block(x, 0, row);
        if (mNumDerivatives >= 1 && kept >= 2) {
            d1.resize(static_cast<size_t>(kept - 1));
            for (index i = 0; i + 1 < kept; ++i) d1[i] = x[i + 1] - x[i];
            // Offset 1 gives each difference the weight of its later frame; the second differences
            // use offset 2 for the same reason.
            block(d1, 1, row + kStatsPerBlock);
            if (mNumDerivatives == 2 && kept >= 3) {
                d2.resize(static_cast<size_t>(kept - 2));
                for (index i = 0; i + 1 < kept - 1; ++i) d2[i] = d1[i + 1] - d1[i];
                block(d2, 2, row + 2 * kStatsPerBlock);
            }
        }
    }
}

} // namespace zadezma
