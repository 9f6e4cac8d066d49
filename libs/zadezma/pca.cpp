/*
 * Finds principal components from a singular value decomposition of the column-centred data, then
 * projects rows onto the first k of them.
 */
#include "zadezma/pca.hpp"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace zadezma {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Every check comes before the first member is written, so a failed fit leaves an earlier model
// usable.
bool Pca::fit(const double* data, index rows, index cols) {
    if (rows < 1 || cols < 1) return false;
    Eigen::Map<const RowMajor> input(data, rows, cols);
    if (!input.allFinite()) return false;
    Eigen::MatrixXd centred = input;
    const Eigen::RowVectorXd mean = centred.colwise().mean();
    centred.rowwise() -= mean;
    Eigen::BDCSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success) return false;
    mMean = mean;
    mBases = svd.matrixV();
    mValues = svd.singularValues();
    mExplained = mValues.array().square() / static_cast<double>(rows - 1);
    mInitialized = true;
    return true;
}

double Pca::transform(const double* in, index rows, double* out, index k, bool whiten) const {
    // On refusal out is left untouched.
    if (!mInitialized || k > rank() || k < 1) return 0.0;
    Eigen::Map<const RowMajor> input(in, rows, dims());
    Eigen::MatrixXd projected = (input.rowwise() - mMean) * mBases.leftCols(k);
    // Dividing by the standard deviation gives each component unit variance on the fitted data;
    // the floor avoids dividing by zero.
    if (whiten)
        for (index i = 0; i < k; ++i) projected.col(i) /= std::sqrt(std::max(mExplained(i), kEpsilon));
    Eigen::Map<RowMajor>(out, rows, k) = projected;
    // Share of variance kept: variances 3 and 1 with k = 1 give 0.75.
    return mExplained.head(k).sum() / mExplained.sum();
}

} // namespace zadezma
