/*
 * Ties each command's fields to their wire names: every struct has a static args() that returns a
 * tuple of name and member pointer pairs. The names are camelCase where the members use
 * underscores, so renaming a member leaves the wire format alone, while changing a string alters
 * it.
 */
#pragma once
// Wire arguments of the analysis commands, in reading order.
#include "core/json/analysis_records.hpp"
#include "lib/dispatch/args.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace commands::analysis {

// cancel_analysis, clear_runtime_caches: lib::NoArgs.

struct AnalyzeAudioArgs {
    std::string path;
    analysis_types::AnalysisParams params;
    bool pre_normalize = false;
    bool loop_locked = false;
    // analysis_cache_key builds its key from all four of these fields. A new field that affects
    // the result must be added there too, or a cached result made with another value would be
    // returned.
    static auto args() {
        using A = AnalyzeAudioArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("params", &A::params),
                          lib::arg("preNormalize", &A::pre_normalize),
                          lib::arg("loopLocked", &A::loop_locked).or_default(false)};
    }
};

struct EstimateAnalysisParamsArgs {
    std::string path;
    static auto args() { return std::tuple{lib::arg("path", &EstimateAnalysisParamsArgs::path)}; }
};

struct EstimateAnalysisTimeArgs {
    std::string path;
    analysis_types::AnalysisParams params;
    bool pre_normalize = false;
    static auto args() {
        using A = EstimateAnalysisTimeArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("params", &A::params),
                          lib::arg("preNormalize", &A::pre_normalize)};
    }
};

struct EstimateTempoForAudioArgs {
    std::string path;
    static auto args() { return std::tuple{lib::arg("path", &EstimateTempoForAudioArgs::path)}; }
};

struct GetAudioPeakArgs {
    std::string path;
    static auto args() { return std::tuple{lib::arg("path", &GetAudioPeakArgs::path)}; }
};

struct GetWaveformOverviewArgs {
    std::string path;
    uint64_t bins = 0;
    bool pre_normalize = false;
    // Only preNormalize has a declared default; the zero in bins is just the member's initial
    // value.
    static auto args() {
        using A = GetWaveformOverviewArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("bins", &A::bins),
                          lib::arg("preNormalize", &A::pre_normalize).or_default(false)};
    }
};

struct PrepareAudioArgs {
    std::string path;
    uint64_t bins = 0;
    bool pre_normalize = false;
    // Not given: the estimator's own rate rule applies.
    std::optional<uint32_t> output_sample_rate_hz;
    // The optional needs no or_default: an empty value stands for a rate that was not given, which
    // keeps it distinct from a given 0.
    static auto args() {
        using A = PrepareAudioArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("bins", &A::bins),
                          lib::arg("preNormalize", &A::pre_normalize).or_default(false),
                          lib::arg("outputSampleRateHz", &A::output_sample_rate_hz)};
    }
};

} // namespace commands::analysis
