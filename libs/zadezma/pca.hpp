#pragma once
// Principal component analysis by thin SVD of the mean-centred data.
#include <Eigen/Core>

#include "zadezma/common.hpp"

namespace zadezma {

class Pca {
public:
    // data: rows x cols, row-major. Returns false, keeping any previous fit,
    // when the data holds NaN or infinity or the SVD fails.
    bool fit(const double* data, index rows, index cols);
    bool initialized() const { return mInitialized; }
    index dims() const { return mMean.size(); }
    index rank() const { return mBases.cols(); }

    // out: rows x k. Projects onto the first k axes (scaled to unit variance
    // when whiten) and returns their share of the explained variance; when
    // k exceeds the rank, writes nothing and returns 0.
    double transform(const double* in, index rows, double* out, index k, bool whiten) const;

    const Eigen::MatrixXd& bases() const { return mBases; }
    const Eigen::VectorXd& singularValues() const { return mValues; }
    const Eigen::VectorXd& explainedVariance() const { return mExplained; }

private:
    bool mInitialized = false;
    Eigen::RowVectorXd mMean;
    Eigen::MatrixXd mBases;     // cols x rank
    Eigen::VectorXd mValues;    // descending
    Eigen::VectorXd mExplained; // s^2 / (rows - 1)
};

} // namespace zadezma
