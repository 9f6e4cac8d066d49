// The runtime's pure pieces: resampling, burn-in fades, baking, the merge,
// spatialisation, the stored and applied settings and the decode cache.
#include "core/audio_runtime/decode_cache.hpp"
#include "core/audio_runtime/fades.hpp"
#include "core/audio_runtime/merge.hpp"
#include "core/audio_runtime/resample.hpp"
#include "core/audio_runtime/settings.hpp"
#include "core/audio_runtime/spatial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <map>
#include <numeric>
#include <set>

namespace core::audio_runtime {
namespace {

using audio_io::AudioData;

// Sample i of mid has the value i, so a copied, shifted or faded sample shows at once where it
// came from. Floats hold whole numbers exactly up to 2^24, which covers the longest ramp used
// here. The side channel is one constant.
std::shared_ptr<AudioData> ramp_audio(std::size_t n, std::uint32_t rate, float side = 0.0f) {
    auto a = std::make_shared<AudioData>();
    a->mid.resize(n);
    std::iota(a->mid.begin(), a->mid.end(), 0.0f);
    a->side.assign(n, side);
    a->sample_rate = rate;
    a->channels = 2;
    return a;
}

// ---------------------------------------------------------------- resampling

struct ResampleCase {
    // Input and expected output are compared exactly, so the values are chosen to be representable
    // in a float.
    std::vector<float> in;
    std::uint32_t from, to;
    std::vector<float> out;
};

// Output sample i is read at input position i * from / to. For {0, 1} from 1000 to 2000 the
// positions are 0, 0.5, 1 and 1.5, and the last lies past the input, so it repeats the final 1.
// One sample from 48000 to 8000 would round to length 0 and is raised to 1.
TEST(Resample, Table) {
    const std::vector<ResampleCase> cases = {
        {{5, 6, 7}, 48000, 16000, {5}},                                 // one sample: the first input
        {{1, 2, 3}, 44100, 44100, {1, 2, 3}},                           // equal rates: a copy
        {{1, 2, 3}, 0, 44100, {1, 2, 3}},                               // a zero rate: a copy
        {{1, 2, 3}, 44100, 0, {1, 2, 3}},      {{}, 1000, 2000, {}},    // empty stays empty
        {{0, 1}, 1000, 2000, {0, 0.5f, 1, 1}},                          // the tail holds the last sample
        {{0, 2, 4, 6}, 2000, 1000, {0, 4}},    {{1}, 48000, 8000, {1}}, // never shorter than one sample
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resample_linear_mono(c.in, c.from, c.to), c.out) << c.from << " -> " << c.to;
    }
}

TEST(Resample, LengthRoundsHalfAwayFromZero) {
    // 480 * 44100 / 48000 is exactly 441. The last check ties the resampler's real output size to
    // this function, which callers can use to place a source before it is resampled.
    EXPECT_EQ(resampled_length(480, 48000, 44100), 441u);
    EXPECT_EQ(resampled_length(3, 2, 1), 2u); // 1.5 -> 2
    EXPECT_EQ(resample_linear_mono(std::vector<float>(480, 1.0f), 48000, 44100).size(), 441u);
}

// ---------------------------------------------------------------- fades

TEST(BurnInFades, ShortSegments) {
    std::vector<float> x(10, 1.0f);
    // Segments are half open, so {3, 4} covers sample 3 alone. The same buffer goes on to the next
    // call, which therefore starts from untouched ones.
    apply_segment_burn_in_fades(x, std::vector<Segment>{{3, 4}}, 48000); // one sample: nothing
    EXPECT_EQ(x, std::vector<float>(10, 1.0f));
    // With two samples the first is the start of the fade in and the last is the end of the fade
    // out, and both of those points are zero.
    apply_segment_burn_in_fades(x, std::vector<Segment>{{3, 5}}, 48000); // two samples: both 0
    EXPECT_EQ(x, (std::vector<float>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
}

// A zero rate, an empty list, and segments with fewer than two samples inside the buffer each
// leave it as it was. {10, 20} starts right at the end of the ten samples, and {9, 10} has only
// sample 9.
TEST(BurnInFades, NothingToDo) {
    std::vector<float> x(10, 1.0f);
    apply_segment_burn_in_fades(x, std::vector<Segment>{{0, 10}}, 0);
    apply_segment_burn_in_fades(x, std::vector<Segment>{}, 48000);
    apply_segment_burn_in_fades(x, std::vector<Segment>{{10, 20}, {9, 10}}, 48000); // beyond, or 1 left
    EXPECT_EQ(x, std::vector<float>(10, 1.0f));
    std::vector<float> one{1.0f};
    apply_segment_burn_in_fades(one, std::vector<Segment>{{0, 1}}, 48000);
    EXPECT_EQ(one[0], 1.0f);
}

// Length of the leading fade of a unit signal: the samples below 1 and the
// fade's last sample, which is back at 1.
std::size_t fade_in_length(const std::vector<float>& x, std::size_t from) {
    // A fade of n samples takes the values k / (n - 1), so only its first n - 1 samples are below
    // 1. For n = 20 the loop counts 19 and the return adds the last one. A signal without a fade
    // gives 1, not 0.
    std::size_t n = 0;
    while (from + n < x.size() && x[from + n] < 1.0f) ++n;
    return n + 1;
}

// The end may lie past total, the number of samples in the buffer, to test clipping.
struct FadeCase {
    std::uint64_t start, end, total;
    std::uint32_t rate;
    std::size_t n; // fade length in samples
};

// The fade's share of a segment varies, so these cases lie where a clamp decides and the length is
// exact. 100 samples at 48 kHz last about 2 ms, whose share is far below 1 ms, so the fade is 48
// samples. For 60 samples, 48 would exceed half, so it is 30. {200, 5000} keeps 800 of the 1000
// samples, and even 3 % of those is 24 ms, cut to 20.
TEST(BurnInFades, LinearFadesClampedInMilliseconds) {
    const std::vector<FadeCase> cases = {
        {0, 1000, 1000, 1000, 20},   // 3..5.5 % of 1 s is above 20 ms: 20 ms
        {0, 100, 100, 48000, 48},    // far below 1 ms: 1 ms
        {0, 60, 60, 48000, 30},      // 1 ms is more than half: half the segment
        {200, 5000, 1000, 1000, 20}, // clipped to the samples: 3..5.5 % of 0.8 s, above 20 ms
    };
    for (const auto& c : cases) {
        std::vector<float> x(c.total, 1.0f);
        apply_segment_burn_in_fades(x, std::vector<Segment>{{c.start, c.end}}, c.rate);
        // Clips the end as the fade code does, so the fade out is looked for before the last real
        // sample and not before the requested end.
        const std::uint64_t e = std::min(c.end, c.total);
        const std::size_t n = fade_in_length(x, c.start);
        // Must stop the test on a mismatch: the loop divides by n - 1 and indexes back from the
        // end by n, so a wrong n would give meaningless checks.
        ASSERT_EQ(n, c.n) << c.start << ".." << c.end;
        // Both fades have the same length and mirror each other: at step k one has risen to k / (n
        // - 1) while the other has fallen by as much.
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_FLOAT_EQ(x[c.start + k], static_cast<float>(k) / static_cast<float>(n - 1));
            EXPECT_FLOAT_EQ(x[e - n + k], 1.0f - static_cast<float>(k) / static_cast<float>(n - 1));
        }
        // The outer samples must be exactly zero; the float comparison above would let a tiny
        // remainder pass.
        EXPECT_EQ(x[c.start], 0.0f);
        EXPECT_EQ(x[e - 1], 0.0f);
    }
}

TEST(BurnInFades, FadeShareVariesBetweenSegmentsWithinBounds) {
    // 200 ms segments at 10 kHz: 3 % .. 5.5 % is 6 .. 11 ms, inside the clamp.
    std::vector<float> x(20000, 1.0f);
    std::vector<Segment> segs;
    // Ten touching segments of 2000 samples, so 3 % is 60 samples and 5.5 % is 110. Each starts at
    // a zero sample, which lets the fade be measured from its start even though the previous
    // segment has just faded out.
    for (std::uint64_t s = 0; s < 20000; s += 2000) segs.push_back({s, s + 2000});
    apply_segment_burn_in_fades(x, segs, 10000);
    std::set<std::size_t> lengths;
    for (const auto& s : segs) {
        const std::size_t n = fade_in_length(x, s.start);
        EXPECT_GE(n, 60u);
        EXPECT_LE(n, 110u);
        lengths.insert(n);
    }
    // The set keeps distinct lengths only, so more than one entry means that the share differs
    // between segments of equal size.
    EXPECT_GT(lengths.size(), 1u);
}

TEST(Bake, FlagOffIsAnExactCopyAndTheSourceNeverChanges) {
    auto src = ramp_audio(100, 1000, 0.5f);
    // A full copy of the values, taken before baking, so that a change made in place to the source
    // would show at the end.
    const AudioData before = *src;
    const std::vector<Segment> segs{{0, 100}};
    auto off = bake_segment_fades_into_audio(*src, segs, false);
    // Even with the flag off the result is a new object, not the source handed back.
    EXPECT_NE(off.get(), src.get());
    EXPECT_EQ(off->mid, before.mid);
    EXPECT_EQ(off->side, before.side);
    EXPECT_EQ(off->sample_rate, 1000u);
    EXPECT_EQ(off->channels, 2);
    auto on = bake_segment_fades_into_audio(*src, segs, true);
    // Sample 99 held 99 before and side sample 0 held 0.5, so a zero here can only come from the
    // fade. mid[0] would prove nothing, since the ramp starts at zero anyway.
    EXPECT_EQ(on->mid[99], 0.0f);
    EXPECT_EQ(on->side[0], 0.0f);
    EXPECT_EQ(src->mid, before.mid);
    EXPECT_EQ(src->side, before.side);
}

// ---------------------------------------------------------------- merge

TEST(Merge, ResamplesLaterSourcesToTheFirstRate) {
    auto a = ramp_audio(1000, 44100);
    auto b = ramp_audio(480, 48000);
    const std::vector<Segment> sa{{0, 1000}}, sb{{0, 480}};
    // Sources carry raw pointers to the audio, so a and b must stay alive until the merge has
    // returned.
    const std::vector<MergeSource> sources{{0, a.get(), sa}, {1, b.get(), sb}};
    const MergedSources m = merge_sources(sources);
    EXPECT_EQ(m.sample_rate, 44100u);
    EXPECT_EQ(m.mid.size(), 1441u);
    EXPECT_EQ(m.side.size(), 1441u);
    // The second source shrinks from 480 to 441 samples at the first one's rate. Its segment {0,
    // 480} is scaled to {0, 441} and then moved by the 1000 samples before it, giving {1000,
    // 1441}. Scaling has to come before the offset, because the offset is already counted at the
    // output rate.
    EXPECT_EQ(m.segments, (std::vector<Segment>{{0, 1000}, {1000, 1441}}));
    EXPECT_EQ(m.slot_index, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(m.slot_counts, (std::array<std::uint64_t, 4>{1, 1, 0, 0}));
}

TEST(Merge, LongSourcesAreCopiedAndResampledWholeAcrossWorkers) {
    // Long enough to be shared out between threads in several stretches.
    const std::size_t n = (std::size_t{1} << 22) + 12345;
    // A short first source puts the long ones at an uneven offset, 1001, so the write positions
    // differ from the read positions.
    auto a = ramp_audio(1001, 44100, 0.5f);
    auto b = std::make_shared<AudioData>();
    b->mid.resize(n);
    b->side.resize(n);
    // The two channels get different patterns, so swapped channels or a stretch written to the
    // wrong place would not compare equal.
    for (std::size_t i = 0; i < n; ++i) {
        b->mid[i] = std::sin(0.001f * static_cast<float>(i % 100000));
        b->side[i] = static_cast<float>(i % 977) / 977.0f;
    }
    b->sample_rate = 48000;
    auto c = ramp_audio(n, 44100);
    const std::vector<Segment> sa{{0, 1001}}, sb{{0, n}}, sc{{0, n}};
    const std::vector<MergeSource> sources{{0, a.get(), sa}, {1, b.get(), sb}, {2, c.get(), sc}};
    const MergedSources m = merge_sources(sources);
    // The reference is one resampling call over each whole channel. The merge must give the same
    // samples bit for bit, so a stretch has to take its read positions from the whole source and
    // not start again at its own beginning.
    const std::vector<float> mid = resample_linear_mono(b->mid, 48000, 44100);
    const std::vector<float> side = resample_linear_mono(b->side, 48000, 44100);
    // Sizes are asserted first because the comparisons below would otherwise read past the end of
    // the merged channels.
    ASSERT_EQ(m.mid.size(), 1001 + mid.size() + n);
    ASSERT_EQ(m.side.size(), m.mid.size());
    EXPECT_TRUE(std::equal(a->mid.begin(), a->mid.end(), m.mid.begin()));
    EXPECT_TRUE(std::equal(mid.begin(), mid.end(), m.mid.begin() + 1001));
    EXPECT_TRUE(std::equal(side.begin(), side.end(), m.side.begin() + 1001));
    // The third source already has the output rate, so it must arrive as a plain copy, right after
    // the resampled length of the second.
    EXPECT_TRUE(
        std::equal(c->mid.begin(), c->mid.end(), m.mid.begin() + 1001 + static_cast<std::ptrdiff_t>(mid.size())));
    EXPECT_EQ(m.frames, m.mid.size());
}

TEST(Merge, DefaultsForMissingListsAndEmptySegments) {
    auto a = ramp_audio(10, 1000);
    auto b = ramp_audio(20, 1000);
    const std::vector<Segment> sa{{0, 4}, {4, 10}}, sb{{5, 5}};
    const std::vector<float> rms{0.5f}; // shorter than the segments
    const std::vector<Point> pts{{0.25f, -0.5f}};
    const std::vector<float> pans{-1.0f, 1.0f};
    // The first source passes its optional lists by address and the second leaves them out.
    // Whichever entries are missing are filled in per segment: 1 for rms, (0, 0) for a point and 0
    // for a pan, so every list ends up with three entries, one per merged segment.
    const std::vector<MergeSource> sources{{2, a.get(), sa, &rms, &pts, &pans}, {7, b.get(), sb}};
    const MergedSources m = merge_sources(sources);
    // The second source starts at 10, so its empty segment {5, 5} becomes {15, 16}: it is widened
    // to one sample instead of being dropped, which would shift the entries after it.
    EXPECT_EQ(m.segments, (std::vector<Segment>{{0, 4}, {4, 10}, {15, 16}})); // (5, 5) -> (offset+5, offset+6)
    EXPECT_EQ(m.rms, (std::vector<float>{0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(m.points, (std::vector<Point>{{0.25f, -0.5f}, {0, 0}, {0, 0}}));
    EXPECT_EQ(m.pans, (std::vector<float>{-1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(m.slot_index, (std::vector<std::uint8_t>{2, 2, 3})); // a slot above 3 counts as 3
    // Slot 7 is counted in the last of the four places, the same one its slot index names.
    EXPECT_EQ(m.slot_counts, (std::array<std::uint64_t, 4>{0, 0, 2, 1}));
}

TEST(Merge, OverlongSegmentsStayInsideTheirOwnSource) {
    auto a = ramp_audio(10, 1000);
    auto b = ramp_audio(10, 1000);
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // The largest end value checks that a limit is applied before any sum could wrap around.
    const std::vector<Segment> sa{{2, 50}, {30, 40}, {0, huge}}, sb{{0, 10}};
    const std::vector<MergeSource> sources{{0, a.get(), sa}, {1, b.get(), sb}};
    const MergedSources m = merge_sources(sources);
    // Count and order stay; no segment of the first source reaches sample 10.
    EXPECT_EQ(m.segments, (std::vector<Segment>{{2, 10}, {9, 10}, {0, 10}, {10, 20}}));
}

TEST(Merge, SourceWithoutSamplesGivesEmptySegments) {
    auto empty = ramp_audio(0, 1000);
    auto b = ramp_audio(10, 1000);
    const std::vector<Segment> se{{0, 5}}, sb{{0, 10}};
    const std::vector<MergeSource> sources{{0, empty.get(), se}, {1, b.get(), sb}};
    const MergedSources m = merge_sources(sources);
    // No sample exists to widen the segment to, so it stays empty at {0, 0}. It is still listed,
    // which keeps the segment count, and the second source begins at 0 because the first added no
    // samples.
    EXPECT_EQ(m.segments, (std::vector<Segment>{{0, 0}, {0, 10}}));
}

TEST(Merge, UndecodedSourcesAreSkippedAndTheFirstDecodedSetsTheRate) {
    auto b = ramp_audio(10, 22050);
    const std::vector<Segment> s{{0, 10}};
    // A null audio pointer stands for a source that was not decoded. It adds neither samples nor
    // segments nor a slot entry, and does not decide the rate, so 22050 comes from the second
    // source.
    const std::vector<MergeSource> sources{{0, nullptr, s}, {1, b.get(), s}};
    const MergedSources m = merge_sources(sources);
    EXPECT_EQ(m.sample_rate, 22050u);
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(m.slot_index, (std::vector<std::uint8_t>{1}));
}

// Without the samples the merge gives the same lists, rate and frame count,
// whatever the rates and the channel lengths.
TEST(Merge, ListsWithoutSamplesMatchTheFullMerge) {
    // The sources differ in the ways that affect lengths: side longer than mid (14 against 10),
    // side shorter (3 against 12), a zero rate and no samples. The segment {5, 40} reaches past
    // each of them, so clipping is compared too.
    auto side_longer = ramp_audio(10, 44100);
    side_longer->side.resize(14, 0.5f);
    auto side_shorter = ramp_audio(12, 48000);
    side_shorter->side.resize(3);
    auto no_rate = ramp_audio(7, 0);
    auto empty = ramp_audio(0, 48000);
    const std::vector<Segment> s{{0, 3}, {2, 9}, {5, 40}};
    const std::vector<std::vector<MergeSource>> cases{
        {{0, side_longer.get(), s}, {1, side_shorter.get(), s}, {2, empty.get(), s}, {3, no_rate.get(), s}},
        {{0, no_rate.get(), s}, {1, side_shorter.get(), s}},
        {{5, side_shorter.get(), s}, {0, nullptr, s}, {1, side_longer.get(), s}},
        {},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const MergedSources full = merge_sources(cases[i]);
        const MergedSources lists = merge_segment_lists(cases[i]);
        // Mid decides the frame count and side is brought to the same length, however the source's
        // channels differ.
        EXPECT_EQ(full.frames, full.mid.size());
        EXPECT_EQ(full.side.size(), full.mid.size());
        // With no samples to measure, the list-only merge has to work out the frame count itself;
        // any difference in rounding would also shift the segments of later sources.
        EXPECT_EQ(lists.frames, full.frames);
        EXPECT_TRUE(lists.mid.empty() && lists.side.empty());
        EXPECT_EQ(lists.sample_rate, full.sample_rate);
        EXPECT_EQ(lists.segments, full.segments);
        EXPECT_EQ(lists.rms, full.rms);
        EXPECT_EQ(lists.points, full.points);
        EXPECT_EQ(lists.pans, full.pans);
        EXPECT_EQ(lists.slot_index, full.slot_index);
        EXPECT_EQ(lists.slot_counts, full.slot_counts);
    }
}

// The memo holds nothing alive: once the merged audio or one of its records
// is gone, nothing is found, even for the same inputs.
TEST(MergedAudioMemo, FindsOnlyLiveAudioOfLiveRecords) {
    for (const bool drop_merged : {false, true}) {
        SCOPED_TRACE(drop_merged);
        audio_io::AudioDataPtr a = ramp_audio(10, 1000), b = ramp_audio(10, 1000);
        const std::vector<Segment> s{{0, 10}};
        const std::vector<MergeSource> sources{{0, a.get(), s}, {1, b.get(), s}};
        std::vector<audio_io::AudioDataPtr> records{a, b};
        audio_io::AudioDataPtr merged = ramp_audio(20, 1000);
        MergedAudioMemo memo;
        memo.remember(records, sources, true, merged);
        // The fade flag is part of the key: the same records and sources with the other flag find
        // nothing.
        EXPECT_EQ(memo.find(records, sources, true), merged);
        EXPECT_EQ(memo.find(records, sources, false), nullptr);
        // A weak pointer watches the object without keeping it alive, so its expiry shows that the
        // memo holds no reference either.
        const std::weak_ptr<const AudioData> watch = drop_merged ? merged : b;
        if (drop_merged) {
            merged.reset();
        } else {
            // The record is held both by the vector and by b, and both must let go before it is
            // freed. The new record has equal samples but is another object. The sources still
            // carry the old address, so a matching address alone must not count as a hit.
            records.pop_back();
            b.reset();
            records.push_back(ramp_audio(10, 1000)); // decoded again
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(memo.find(records, sources, true), nullptr);
    }
}

// ---------------------------------------------------------------- spatialisation

TEST(Spatial, ModeTexts) {
    const std::vector<std::pair<const char*, int>> cases = {{"xPos", 1}, {"yPos", 2}, {"randomPan", 3}, {"asFile", 0},
                                                            {"xpos", 0}, {"", 0},     {"XPos", 0}};
    // Texts match exactly, case included. An unknown or empty text gives mode 0, the same as
    // "asFile".
    for (const auto& [text, mode] : cases) EXPECT_EQ(spatialisation_mode_from_text(text), mode) << text;
}

TEST(Spatial, PositionModes) {
    // The chosen coordinate is stretched from its own smallest and largest value to -1..1. In mode
    // 2 the y values 4, 2, 0 span 0..4, so they give 1, 0, -1.
    const std::optional<std::vector<Point>> pts = std::vector<Point>{{-1.0f, 4.0f}, {0.0f, 2.0f}, {1.0f, 0.0f}};
    EXPECT_EQ(spatial_pans(1, "a.wav", 0, 3, pts), (std::vector<float>{-1, 0, 1}));
    EXPECT_EQ(spatial_pans(2, "a.wav", 0, 3, pts), (std::vector<float>{1, 0, -1}));
    // A segment beyond the points takes (0, 0).
    EXPECT_EQ(spatial_pans(1, "a.wav", 0, 4, pts), (std::vector<float>{-1, 0, 1, 0}));
    // All points at one x: the span is tiny, so every pan is -1.
    const std::optional<std::vector<Point>> same = std::vector<Point>{{0.3f, 0.0f}, {0.3f, 1.0f}};
    EXPECT_EQ(spatial_pans(1, "a.wav", 0, 2, same), (std::vector<float>{-1, -1}));
    // NaN does not count for the range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::optional<std::vector<Point>> with_nan = std::vector<Point>{{nan, 0}, {0, 0}, {2, 0}};
    // The range comes from the two ordinary points, 0 and 2, which therefore land on -1 and 1. The
    // pan of the NaN point itself is not checked.
    const auto p = spatial_pans(1, "a.wav", 0, 3, with_nan);
    EXPECT_EQ(p[1], -1.0f);
    EXPECT_EQ(p[2], 1.0f);
    // Without points, and mode 0: zeros.
    EXPECT_EQ(spatial_pans(1, "a.wav", 0, 2, std::nullopt), (std::vector<float>{0, 0}));
    // An empty point list counts as having no points, so the result is zeros, still one per
    // segment.
    EXPECT_EQ(spatial_pans(2, "a.wav", 0, 2, std::vector<Point>{}), (std::vector<float>{0, 0}));
    EXPECT_EQ(spatial_pans(0, "a.wav", 0, 3, pts), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(spatial_pans(3, "a.wav", 0, 0, pts).empty());
}

TEST(Spatial, RandomPansHashFileNameSlotAndSegment) {
    // These values pin the hash: a change to it would move the random pans of every file. The slot
    // is 0 and two pans are asked for, so the two values differ only through the segment index.
    const auto p0 = spatial_pans(3, "/music/kick.wav", 0, 2, std::nullopt);
    EXPECT_FLOAT_EQ(p0[0], 0.2567180395126343f);
    EXPECT_FLOAT_EQ(p0[1], 0.24890530109405518f);
    // Only the file name counts, with either separator.
    EXPECT_EQ(spatial_pans(3, "C:\\x\\kick.wav", 0, 2, std::nullopt), p0);
    EXPECT_EQ(spatial_pans(3, "kick.wav", 0, 2, std::nullopt), p0);
    // The same file and segment index in slot 1 gives another pan, so a file loaded twice is not
    // placed twice at one spot.
    const auto p1 = spatial_pans(3, "/music/kick.wav", 1, 1, std::nullopt);
    EXPECT_FLOAT_EQ(p1[0], -0.42853212356567383f);
    EXPECT_NE(p1[0], p0[0]);
}

TEST(Spatial, InPlaceRewritesLoadedSlotsInSlotOrder) {
    SourceSlots slots;
    // Slots 1 and 3 are filled and hold three segments between them. The returned list joins their
    // pans in slot order: the first two belong to slot 1, the third to slot 3.
    slots[1] = SourceSlotState{.path = "/a/kick.wav", .segments = {{0, 1}, {1, 2}}, .pans = {0.5f, 0.5f}};
    slots[3] = SourceSlotState{.path = "/a/kick.wav", .segments = {{0, 1}}};
    slots[3]->points = std::vector<Point>{{1.0f, 1.0f}};
    auto all = apply_spatialisation_mode_in_place(slots, 3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(slots[1]->pans, (std::vector<float>{all[0], all[1]}));
    EXPECT_EQ(slots[3]->pans, (std::vector<float>{all[2]}));
    EXPECT_NE(all[0], all[2]); // same file, other slot
    EXPECT_FALSE(slots[0] || slots[2]);
    // Mode 0 writes zeros over the random pans; the 0.5 values the slot began with do not come
    // back.
    all = apply_spatialisation_mode_in_place(slots, 0);
    EXPECT_EQ(all, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(slots[1]->pans, (std::vector<float>{0, 0}));
}

// ---------------------------------------------------------------- settings

TEST(Settings, StoredValues) {
    // Each store limits its value instead of refusing it. A layer index past the end goes to the
    // last layer, so 9 sets index 3, and rates are kept within 0.01 and 4. Zero grains become 1.
    RuntimeSettings s;
    s.store_max_grains(0);
    EXPECT_EQ(s.max_grains, 1u);
    s.store_max_grains(1000);
    EXPECT_EQ(s.max_grains, 1000u);
    s.store_layer_rate(9, 10.0f);
    EXPECT_EQ(s.layer_rates[3], 4.0f);
    s.store_layer_rate(1, 0.0f);
    EXPECT_EQ(s.layer_rates[1], 0.01f);
    s.store_oversampling_mode(7);
    EXPECT_EQ(s.oversampling_mode, 2);
    s.store_stereo_width(-3.0f);
    EXPECT_EQ(s.stereo_width, 0.0f);
    s.store_stereo_width(2.5f);
    EXPECT_EQ(s.stereo_width, 2.0f);
}

TEST(Settings, Defaults) {
    // These are the values in force before any setting is stored, so changing one alters how an
    // untouched runtime sounds.
    const RuntimeSettings s;
    EXPECT_EQ(s.layer_rates, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(s.max_grains, 128u);
    EXPECT_EQ(s.cloud_density, 0.25f);
    EXPECT_EQ(s.delay_feedback, 0.35f);
    EXPECT_EQ(s.reverb_mix, 0.18f);
    EXPECT_EQ(s.bpm, 60.0f);
    EXPECT_EQ(s.window_duration, 0.5f);
    EXPECT_EQ(s.cloud_cost, 2);
    EXPECT_TRUE(s.loop_overlap);
    EXPECT_TRUE(s.limiter_enabled);
    EXPECT_TRUE(s.segment_burn_fades);
    EXPECT_FALSE(s.pingpong);
    EXPECT_FALSE(s.cloud_enabled);
}

// ---------------------------------------------------------------- decode cache

struct CountingDecoder {
    // Counted before the outcome is known, so failed decodes are included; a path containing "bad"
    // fails.
    std::map<std::string, std::size_t> calls;
    std::size_t samples = 100;
    DecodeFn fn() {
        // The function captures this decoder's address, so the decoder must outlive the cache; the
        // tests declare it first.
        return [this](const std::string& path) -> core::Result<audio_io::AudioDataPtr> {
            ++calls[path];
            if (path.find("bad") != std::string::npos) return core::err("cannot decode " + path);
            return audio_io::AudioDataPtr(ramp_audio(samples, 1000));
        };
    }
};

TEST(DecodeCache, SharesHitsAndKeepsNoFailures) {
    CountingDecoder d;
    RuntimeDecodeCache cache(d.fn());
    auto a = cache.get("a.wav");
    auto b = cache.get("a.wav");
    ASSERT_TRUE(a && b);
    // Both results point to one shared record, not to equal copies.
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(d.calls["a.wav"], 1u);
    auto bad = cache.get("bad.wav");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "cannot decode bad.wav");
    EXPECT_FALSE(cache.contains("bad.wav"));
    (void)cache.get("bad.wav");
    // The failure was not stored, so asking again decodes again.
    EXPECT_EQ(d.calls["bad.wav"], 2u);
    // Keys are exact texts.
    (void)cache.get("./a.wav");
    // "./a.wav" may name the same file but is a separate entry; the failed path adds none.
    EXPECT_EQ(cache.size(), 2u);
}

TEST(DecodeCache, EvictsLeastRecentlyUsedUnheldEntriesPastTheBudget) {
    CountingDecoder d;
    // Mid and side of 100 floats each make 800 bytes, so the budget of 1600 has room for two
    // entries.
    const std::uint64_t entry = 2 * 100 * sizeof(float);
    RuntimeDecodeCache cache(d.fn(), 2 * entry);
    auto held = *cache.get("held.wav"); // an engine plays it
    (void)cache.get("b.wav");
    (void)cache.get("held.wav"); // most recent now
    (void)cache.get("c.wav");    // over budget: b goes, held stays
    // The third entry brings the total to 2400 bytes. b.wav is the least recently used and nobody
    // holds it, so dropping it is enough to get back to 1600.
    EXPECT_TRUE(cache.contains("held.wav"));
    EXPECT_FALSE(cache.contains("b.wav"));
    EXPECT_TRUE(cache.contains("c.wav"));
    // Once released, the entry is judged by its last use like the others. That was before c.wav
    // was fetched, so d.wav pushes it out.
    held.reset();
    (void)cache.get("d.wav"); // held is the oldest unheld one now
    EXPECT_FALSE(cache.contains("held.wav"));
    EXPECT_TRUE(cache.contains("c.wav"));
    EXPECT_TRUE(cache.contains("d.wav"));
    EXPECT_EQ(cache.bytes(), 2 * entry);
    (void)cache.get("b.wav");
    EXPECT_EQ(d.calls["b.wav"], 2u); // decoded again after its eviction
}

TEST(DecodeCache, HeldEntriesMayExceedTheBudget) {
    CountingDecoder d;
    // One byte is less than any entry needs, so only the callers' references keep a and b in the
    // cache.
    RuntimeDecodeCache cache(d.fn(), 1);
    auto a = *cache.get("a.wav");
    auto b = *cache.get("b.wav");
    EXPECT_EQ(cache.size(), 2u);
    // With both references gone, the next get can evict a and b while it makes room for c.
    a.reset();
    b.reset();
    (void)cache.get("c.wav");
    EXPECT_EQ(cache.size(), 1u); // only the newest, still held by the caller at insertion
}

} // namespace
} // namespace core::audio_runtime
