#pragma once
// Compares a rendered stream with the one recorded in
// tests/dsp/mixer/fixtures/<name>.f32, so a change to the render path shows
// whether the output moved. The fixture keeps every 32nd value and the sum of
// every 256 values (little-endian float32), enough to catch a change in any
// stretch of the stream while staying small. TARVIX_RECORD_FIXTURES=1 writes
// the fixture from the present output instead of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dsp::mixer::testing {

inline constexpr std::size_t kFixtureStride = 32;
inline constexpr std::size_t kFixtureChunk = 256;
// Largest difference allowed per value; a chunk sum may move by this much
// per value in it.
inline constexpr double kFixtureTolerance = 1e-6;

inline std::vector<float> fixture_digest(const std::vector<double>& stream) {
    std::vector<float> digest;
    digest.push_back(static_cast<float>(stream.size()));
    for (std::size_t i = 0; i < stream.size(); i += kFixtureStride) digest.push_back(static_cast<float>(stream[i]));
    for (std::size_t i = 0; i < stream.size(); i += kFixtureChunk) {
        double sum = 0.0;
        for (std::size_t k = i; k < std::min(stream.size(), i + kFixtureChunk); ++k) sum += stream[k];
        digest.push_back(static_cast<float>(sum));
    }
    return digest;
}

inline std::string fixture_path(const std::string& name) {
    return std::string(TARVIX_SOURCE_DIR) + "/tests/dsp/mixer/fixtures/" + name + ".f32";
}

inline void expect_matches_fixture(const std::string& name, const std::vector<double>& stream) {
    const std::vector<float> digest = fixture_digest(stream);
    const std::string path = fixture_path(name);
    const char* record = std::getenv("TARVIX_RECORD_FIXTURES");
    if (record && std::string(record) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(digest.data()),
                  static_cast<std::streamsize>(digest.size() * sizeof(float)));
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing fixture " << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), digest.size() * sizeof(float)) << "stream length changed: " << path;
    std::vector<float> recorded(digest.size());
    std::memcpy(recorded.data(), bytes.data(), bytes.size());
    ASSERT_EQ(recorded[0], digest[0]);
    const std::size_t values = (stream.size() + kFixtureStride - 1) / kFixtureStride;
    std::size_t reported = 0;
    for (std::size_t k = 1; k < digest.size() && reported < 10; ++k) {
        const bool is_value = k <= values;
        // Float32 storage of a chunk sum adds its own rounding.
        const double allowed =
            is_value ? kFixtureTolerance : kFixtureTolerance * kFixtureChunk + 1e-7 * std::fabs(recorded[k]);
        const double diff = std::fabs(static_cast<double>(digest[k]) - static_cast<double>(recorded[k]));
        if (!(diff <= allowed)) {
            ++reported;
            ADD_FAILURE() << name << (is_value ? ": value " : ": chunk ")
                          << (is_value ? (k - 1) * kFixtureStride : (k - 1 - values) * kFixtureChunk) << " is "
                          << digest[k] << ", recorded " << recorded[k];
        }
    }
}

} // namespace dsp::mixer::testing
