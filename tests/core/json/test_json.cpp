/*
 * Parses analysis parameters from JSON text and writes them back, pinning two rules: an absent
 * max_simultaneous_grains comes out as 128, and the output has a fixed key order, no spaces and
 * the short form 0.1.
 */
#include "analysis-types/analysis_types.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"

#include <gtest/gtest.h>

using namespace core::json;
using analysis_types::AnalysisParams;
using analysis_types::AnalysisResult;
using analysis_types::Segment;

TEST(Json, Smoke) {
    auto p = from_text<AnalysisParams>(R"({"window_size":1024,"hop_size":256,"fft_size":1024,"novelty_kernel":31,"novelty_filter":3,"novelty_threshold":0.1,"min_slice_length":4})");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->max_simultaneous_grains, 128u);
    EXPECT_EQ(to_json(*p), R"({"window_size":1024,"hop_size":256,"fft_size":1024,"novelty_kernel":31,"novelty_filter":3,"novelty_threshold":0.1,"min_slice_length":4,"max_simultaneous_grains":128})");
}
