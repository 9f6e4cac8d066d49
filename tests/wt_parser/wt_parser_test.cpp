/*
 * Checks the wavetable parser against a table of byte layouts. Each layout is run twice, through
 * parse_wt_as_waves on memory and through read_wt_file on a temporary file, and expect_same
 * applies the same expectation to both. Separate tests cover NaN, the little-endian readers, a
 * file with a long tail and I/O failures. Error texts are compared exactly, so a changed wording
 * fails here.
 */
#include "wt_parser/wt_file.hpp"
#include "wt_parser/wt_parser.hpp"

#include "tests/support/audio_fixtures.hpp"
#include "tests/wt_parser/wt_bytes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using tests::wt::Bytes;
using namespace tests::wt;

struct Case {
    // Becomes the gtest parameter name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    Bytes bytes;
    std::string error;                      // empty: success
    std::vector<std::vector<float>> frames; // expected on success
};

Bytes with_tail(Bytes b, const std::string& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// One wave of two 16-bit samples. Neither raw value is zero, so the result shows which divisor was
// used.
Bytes int16_file(std::uint16_t flags) {
    Bytes b = vawt_header(2, 1, flags);
    append_i16(b, 16384);
    append_i16(b, -32768);
    return b;
}

// The samples follow the 88-byte header whatever `offset` says, so a case can point the header
// somewhere else.
Bytes wtb_floats(std::uint32_t count, std::uint32_t size, std::uint32_t total, std::uint32_t offset,
                 const std::vector<float>& samples) {
    Bytes b = wtb_header(count, size, total, offset);
    for (float v : samples) append_f32(b, v);
    return b;
}

// Data offset 4: the four floats are the bytes 4..19 of the header itself;
// the name bytes are chosen printable, and the wave count at 16 is the
// last value.
Bytes wtb_offset_inside_header() {
    Bytes b = wtb_header(1, 4, 0, 4, "");
    // Stored as 00 00 20 41, that is two NULs, a space and 'A', all of them accepted among the
    // first 16 bytes.
    put_u32(b, 4, 0x41200000);  // 10.0
    put_u32(b, 8, 0x42480000);  // 50.0
    put_u32(b, 12, 0x00000000); // 0.0
    return b;
}

Bytes bytes_of(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

std::vector<Case> cases() {
    // 12 header bytes plus two 4-byte floats make 20; the header alone is 12.
    const std::string vawt_short = "File too small: expected at least 20 bytes for audio data, got 12";
    std::vector<Case> c;
    c.push_back({"three_bytes", bytes_of({'v', 'a', 'w'}), "File too small to determine format", {}});
    c.push_back({"empty", {}, "File too small to determine format", {}});
    c.push_back({"vawt_header_only", vawt_header(2, 1, 0), vawt_short, {}});
    {
        // One byte short of the 12-byte header, yet the magic is present, so the error is about a
        // WT file and not about an unknown format.
        Bytes b = vawt_header(2, 1, 0);
        b.resize(11);
        c.push_back({"vawt_eleven_bytes", b, "File too small to be a valid WT file", {}});
    }
    c.push_back({"vawt_size_3",
                 vawt_floats(3, 1, {0, 0, 0}),
                 "Invalid wave size: 3. Must be a power of 2 between 2 and 4096.",
                 {}});
    // No samples follow the header, so this case also pins that the size is checked before the
    // data length.
    c.push_back({"vawt_size_8192",
                 vawt_header(8192, 1, 0),
                 "Invalid wave size: 8192. Must be a power of 2 between 2 and 4096.",
                 {}});
    c.push_back(
        {"vawt_size_1", vawt_floats(1, 1, {0}), "Invalid wave size: 1. Must be a power of 2 between 2 and 4096.", {}});
    c.push_back({"vawt_count_0", vawt_header(2, 0, 0), "Invalid wave count: 0. Must be between 1 and 512.", {}});
    c.push_back({"vawt_count_513", vawt_header(2, 513, 0), "Invalid wave count: 513. Must be between 1 and 512.", {}});
    // Flag 0x04 selects 16-bit samples with divisor 16384: 16384 reads as 1.0 and -32768 as -2.0.
    // Adding 0x08 makes the divisor 32768, which halves both.
    c.push_back({"vawt_int16_divisor_16384", int16_file(0x04), "", {{1.0f, -2.0f}}});
    c.push_back({"vawt_int16_divisor_32768", int16_file(0x0C), "", {{0.5f, -1.0f}}});
    // Two 2-byte samples after 12 header bytes need 16; only one sample is written, hence 14.
    c.push_back({"vawt_int16_short",
                 [] {
                     Bytes b = vawt_header(2, 1, 0x04);
                     append_i16(b, 1);
                     return b;
                 }(),
                 "File too small: expected at least 16 bytes for audio data, got 14",
                 {}});
    c.push_back(
        {"vawt_floats_two_waves", vawt_floats(2, 2, {0.25f, 2.5f, -3.0f, 0.0f}), "", {{0.25f, 2.5f}, {-3.0f, 0.0f}}});
    {
        Bytes b = vawt_floats(2, 1, {0.5f, -0.5f});
        // Patches the flags of a finished file. The flag announces metadata, and its absence after
        // the samples is not an error.
        put_u16(b, 10, 0x10);
        c.push_back({"vawt_metadata_flag_without_text", b, "", {{0.5f, -0.5f}}});
        c.push_back({"vawt_metadata_flag_with_text", with_tail(b, "<wt name=\"x\"/>"), "", {{0.5f, -0.5f}}});
        // Unknown flag bits have no effect.
        Bytes odd = vawt_floats(2, 1, {0.5f, -0.5f});
        // 0xFFE3 sets all bits except 0x04, 0x08 and 0x10, the three that the cases above use.
        put_u16(odd, 10, 0xFFE3);
        c.push_back({"vawt_other_flag_bits", odd, "", {{0.5f, -0.5f}}});
    }
    // Not "vawt" and a byte outside NUL/printable among the first 16.
    for (int bad : {0x80, 0xFF, 0x01, 0x1F, 0x7F}) {
        Bytes b = wtb_floats(1, 4, 0, 0, {1, 2, 3, 4});
        // Byte 7 lies in the name field; count and size stay valid, so the bad byte alone decides.
        // The four-byte variant shows that the same verdict comes before any complaint about
        // length.
        b[7] = static_cast<std::uint8_t>(bad);
        c.push_back({"unknown_byte_" + std::to_string(bad), b, "Unknown file format: not a valid WT or WTB file", {}});
        c.push_back({"unknown_short_byte_" + std::to_string(bad),
                     bytes_of({'a', 'b', 'c', bad}),
                     "Unknown file format: not a valid WT or WTB file",
                     {}});
    }
    {
        // Size 1 is a power of two, so the file still counts as WTB and fails at the size check.
        // Size 6 further down is not one, and that file is not recognised at all.
        Bytes b = wtb_header(4, 1);
        c.push_back({"wtb_size_1", b, "Invalid wave size: 1. Must be a power of 2 between 2 and 4096.", {}});
        Bytes short24 = b;
        // Count and size end at byte 24, so 24 bytes are enough to recognise the format but not to
        // hold the 88-byte header. With 23 bytes the size is incomplete and the format stays
        // unknown.
        short24.resize(24);
        c.push_back({"wtb_size_1_24_bytes", short24, "File too small to be a valid WTB file", {}});
        Bytes short87 = b;
        short87.resize(87);
        c.push_back({"wtb_size_1_87_bytes", short87, "File too small to be a valid WTB file", {}});
        Bytes short23 = b;
        short23.resize(23);
        c.push_back({"wtb_23_bytes_unknown", short23, "Unknown file format: not a valid WT or WTB file", {}});
    }
    // Unlike in a vawt file, a count outside 1 to 512 is part of the format test here, so the
    // error does not name the count.
    c.push_back({"wtb_count_0", wtb_header(0, 4), "Unknown file format: not a valid WT or WTB file", {}});
    c.push_back({"wtb_count_513", wtb_header(513, 4), "Unknown file format: not a valid WT or WTB file", {}});
    c.push_back({"wtb_size_6", wtb_header(1, 6), "Unknown file format: not a valid WT or WTB file", {}});
    c.push_back(
        {"wtb_total_0_offset_0", wtb_floats(1, 4, 0, 0, {0.1f, 0.2f, 0.3f, 0.4f}), "", {{0.1f, 0.2f, 0.3f, 0.4f}}});
    c.push_back(
        {"wtb_total_matches", wtb_floats(1, 4, 4, 0, {0.1f, 0.2f, 0.3f, 0.4f}), "", {{0.1f, 0.2f, 0.3f, 0.4f}}});
    // One wave of 4 values gives 4. A total of 0, as in the case above, means that nothing is
    // compared.
    c.push_back({"wtb_total_5",
                 wtb_floats(1, 4, 5, 0, {0.1f, 0.2f, 0.3f, 0.4f}),
                 "Inconsistent sample count: header says 5, expected 4",
                 {}});
    // 88 header bytes plus four floats make 104; three floats give 100.
    c.push_back({"wtb_short_samples",
                 wtb_floats(1, 4, 0, 0, {0.1f, 0.2f, 0.3f}),
                 "File too small: expected at least 104 bytes, got 100",
                 {}});
    c.push_back({"wtb_offset_inside_header",
                 wtb_offset_inside_header(),
                 "",
                 {{10.0f, 50.0f, 0.0f, std::bit_cast<float>(std::uint32_t{1})}}});
    {
        // The resize adds 12 filler bytes after the 88-byte header, so the first sample starts at
        // byte 100.
        Bytes b = wtb_floats(1, 2, 0, 100, {});
        b.resize(100);
        append_f32(b, 0.75f);
        append_f32(b, -0.75f);
        c.push_back({"wtb_offset_past_header", with_tail(b, "trailing bytes not read"), "", {{0.75f, -0.75f}}});
    }
    // 0xFFFFFFF0 plus 16 bytes of samples is exactly 2^32, which would wrap to 0 in 32-bit
    // arithmetic and pass the length check.
    c.push_back({"wtb_offset_0xFFFFFFF0",
                 wtb_floats(1, 4, 0, 0xFFFFFFF0u, {0, 0, 0, 0}),
                 "File too small: expected at least 4294967296 bytes, got 104",
                 {}});
    {
        Bytes b = wtb_floats(2, 2, 0, 0, {std::numeric_limits<float>::infinity(), 5.0f, -7.0f, 0.0f});
        c.push_back(
            {"wtb_values_pass_through", b, "", {{std::numeric_limits<float>::infinity(), 5.0f}, {-7.0f, 0.0f}}});
    }
    return c;
}

void expect_same(const core::Result<wt_parser::Waves>& got, const Case& c) {
    if (!c.error.empty()) {
        // An ASSERT leaves only this function, not the calling test, so callers should do nothing
        // after it that relies on success.
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
        return;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->frames, c.frames);
    // A success case must list at least one frame, since front() of an empty vector is undefined.
    EXPECT_EQ(got->wave_size, c.frames.front().size());
}

class WtParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(WtParserCases, BytesInMemory) {
    const Case& c = GetParam();
    expect_same(wt_parser::parse_wt_as_waves(c.bytes), c);
}

TEST_P(WtParserCases, FileOnDiskReadsTheSame) {
    const Case& c = GetParam();
    tests::support::TempDir dir;
    const std::string path = dir.file("table.wt");
    tests::support::write_file(path, c.bytes);
    expect_same(wt_parser::read_wt_file(path), c);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, WtParserCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Kept out of the table because NaN compares unequal to itself, so comparing frames with EXPECT_EQ
// would fail.
TEST(WtParser, NanPassesThrough) {
    auto got = wt_parser::parse_wt_as_waves(vawt_floats(2, 1, {std::nanf(""), 1.0f}));
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(std::isnan(got->frames[0][0]));
}

TEST(WtParser, LittleEndianReaders) {
    // The first four bytes are 0x3F800000, the float 1.0, and the last two are 0x8000, or -32768.
    // Of the six bytes, offset 3 leaves three for a float and offset 5 leaves one for an int16.
    const Bytes b = bytes_of({0x00, 0x00, 0x80, 0x3F, 0x00, 0x80});
    EXPECT_EQ(*wt_parser::read_f32_le(b, 0), 1.0f);
    EXPECT_EQ(*wt_parser::read_i16_le(b, 4), -32768);
    EXPECT_EQ(wt_parser::read_f32_le(b, 3).error(), "EOF while reading f32");
    EXPECT_EQ(wt_parser::read_f32_le(b, 100).error(), "EOF while reading f32");
    EXPECT_EQ(wt_parser::read_i16_le(b, 5).error(), "EOF while reading i16");
}

TEST(WtFile, LargestTableReadsOnlyItsSamples) {
    // 512 waves of 4096 values and a long tail that must not matter.
    std::vector<float> samples(512 * 4096);
    // Dividing by 4096 is exact in a float, so the last value can be compared with == below.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 4096) / 4096.0f;
    Bytes b = vawt_floats(4096, 512, samples);
    tests::support::TempDir dir;
    const std::string path = dir.file("big.wt");
    tests::support::write_file(path, b);
    {
        // 64 MiB of metadata after the samples: a sparse tail.
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 64L << 20, SEEK_END);
        std::fputc('x', f);
        std::fclose(f);
    }
    auto got = wt_parser::read_wt_file(path);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->frames.size(), 512u);
    EXPECT_EQ(got->wave_size, 4096u);
    EXPECT_EQ(got->frames[511][4095], 4095.0f / 4096.0f);
}

TEST(WtFile, IoFailuresAreTheSystemsText) {
    tests::support::TempDir dir;
    EXPECT_EQ(wt_parser::read_wt_file(dir.file("missing.wt")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(wt_parser::read_wt_file(dir.path()).error(), "Is a directory (os error 21)");
    // Opening a pipe that has no writer normally blocks, so a reader that opened it before
    // checking the file type could hang here instead of failing.
    tests::support::make_fifo(dir.file("pipe.wt"));
    EXPECT_EQ(wt_parser::read_wt_file(dir.file("pipe.wt")).error(), "Is a named pipe, not a regular file");
}

} // namespace
