#include "core/audio_runtime/merge.hpp"

#include "core/audio_runtime/fades.hpp"
#include "core/audio_runtime/resample.hpp"
#include "core/types/audio_params.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>

namespace core::audio_runtime {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// round(x * ratio), half away from zero, saturating.
std::uint64_t scaled(std::uint64_t x, double ratio) {
    if (ratio == 1.0) return x;
    const double r = std::round(static_cast<double>(x) * ratio);
    if (!(r > 0.0)) return 0;
    return r >= 18446744073709551615.0 ? kMax : static_cast<std::uint64_t>(r);
}

void append(std::vector<float>& to, std::span<const float> from) { to.insert(to.end(), from.begin(), from.end()); }

// Runs f(begin, end) over [0, n) cut into one stretch per worker, on
// threads when n is large enough to pay for them (the last on this thread).
template <class F>
void in_parallel(std::size_t n, F&& f) {
    constexpr std::size_t kMinStretch = std::size_t{1} << 20;
    const std::size_t most = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t workers = std::clamp<std::size_t>(n / kMinStretch, 1, most);
    const std::size_t stretch = (n + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::size_t begin = 0;
    for (std::size_t w = 0; w + 1 < workers && begin < n; ++w, begin += stretch) {
        const std::size_t end = std::min(n, begin + stretch);
        try {
            threads.emplace_back([&f, begin, end] { f(begin, end); });
        } catch (const std::system_error&) {
            f(begin, end); // no thread to be had: done here instead
        }
    }
    if (begin < n) f(begin, n);
    for (auto& t : threads) t.join();
}

// Each fresh page of a reservation costs a fault when first written, and on
// virtual machines a fault can take tens of microseconds: hundreds of
// megabytes fault in for seconds. Huge pages cut the faults 512-fold, and
// the pages are made present up front, by several threads at once, so the
// kernel's zeroing of them runs in parallel rather than fault by fault
// inside the copies. Only hints: without transparent huge pages or
// MADV_POPULATE_WRITE (Linux 5.14) the copies fault the pages in as before.
void prepare_pages(std::vector<float>& v) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t end = begin + v.capacity() * sizeof(float);
    const std::uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t hi = end & ~(kHuge - 1);
    if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Whole pages inside the reservation only (its ends share pages with
    // other allocations, which the copies then fault in).
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = end & ~(kPage - 1);
    if (last <= first) return;
    const std::size_t pages = (last - first) / kPage;
    in_parallel(pages * (kPage / sizeof(float)), [&](std::size_t a, std::size_t b) {
        const std::uintptr_t from = first + (a / (kPage / sizeof(float))) * kPage;
        const std::uintptr_t to =
            std::min(last, first + ((b + kPage / sizeof(float) - 1) / (kPage / sizeof(float))) * kPage);
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
#endif
}

// Appends the input resampled from `from` to `to`, the frames shared out
// between threads; the same samples as resample_linear_mono().
void append_resampled(std::vector<float>& to_vector, std::span<const float> input, std::uint32_t from,
                      std::uint32_t to) {
    const std::size_t n = input.size();
    if (n == 0 || from == to || from == 0 || to == 0) {
        append(to_vector, input);
        return;
    }
    const std::size_t at = to_vector.size();
    const std::uint64_t m = resampled_length(n, from, to);
    to_vector.resize(at + m);
    float* out = to_vector.data() + at;
    in_parallel(m, [&](std::size_t a, std::size_t b) { resample_linear_mono_range(input, from, to, a, b, out + a); });
}

MergedSources merge(std::span<const MergeSource> sources, bool with_audio, const std::atomic<bool>* cancelled) {
    const auto stop = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    MergedSources m;
    std::size_t total_segments = 0;
    for (const auto& s : sources) total_segments += s.segments.size();
    m.segments.reserve(total_segments);
    m.rms.reserve(total_segments);
    m.points.reserve(total_segments);
    m.pans.reserve(total_segments);
    m.slot_index.reserve(total_segments);

    // Reserved once: the merged audio is hundreds of megabytes, and growing
    // it by doubling copies and faults it in several times over.
    {
        std::uint32_t rate = 0;
        std::size_t frames = 0;
        for (const auto& s : sources) {
            if (!s.audio) continue;
            const audio_io::AudioData& a = *s.audio;
            if (rate == 0) rate = a.sample_rate;
            const std::size_t n = std::max(a.mid.size(), a.side.size());
            frames += a.sample_rate != rate && n > 0 && a.sample_rate != 0 && rate != 0
                          ? static_cast<std::size_t>(resampled_length(n, a.sample_rate, rate))
                          : n;
        }
        if (with_audio) {
            m.mid.reserve(frames);
            m.side.reserve(frames);
            prepare_pages(m.mid);
            if (stop()) return m;
            prepare_pages(m.side);
        }
    }

    bool have_rate = false;
    for (const auto& s : sources) {
        if (stop()) return m;
        if (!s.audio) continue;
        const audio_io::AudioData& a = *s.audio;
        if (!have_rate) {
            m.sample_rate = a.sample_rate;
            have_rate = true;
        }
        const std::uint64_t offset = m.frames;
        double ratio = 1.0;
        if (a.sample_rate != m.sample_rate) {
            ratio = static_cast<double>(m.sample_rate) / static_cast<double>(a.sample_rate);
            // resample_linear_mono's length: the input's when a rate is 0.
            m.frames += a.mid.empty() ? 0
                        : a.sample_rate == 0 || m.sample_rate == 0
                            ? a.mid.size()
                            : resampled_length(a.mid.size(), a.sample_rate, m.sample_rate);
            if (with_audio) {
                append_resampled(m.mid, a.mid, a.sample_rate, m.sample_rate);
                append_resampled(m.side, a.side, a.sample_rate, m.sample_rate);
            }
        } else {
            m.frames += a.mid.size();
            if (with_audio) {
                append(m.mid, a.mid);
                append(m.side, a.side);
            }
        }
        const std::uint64_t source_end = m.frames;
        // The side list follows the mid list even when a record's channels
        // differ in length, so the offsets of later sources stay aligned.
        if (with_audio) m.side.resize(m.mid.size(), 0.0f);

        const std::uint8_t slot = std::min<std::uint8_t>(s.slot, core::params::kLastSlot);
        for (std::size_t i = 0; i < s.segments.size(); ++i) {
            std::uint64_t start = sat_add(offset, scaled(s.segments[i].start, ratio));
            std::uint64_t end = sat_add(offset, scaled(s.segments[i].end, ratio));
            end = std::max(end, sat_add(start, 1));
            if (source_end == offset) {
                start = end = offset;
            } else {
                end = std::min(end, source_end);
                start = std::min(start, end - 1);
            }
            m.segments.push_back(Segment{start, end});
            m.rms.push_back(s.rms && i < s.rms->size() ? (*s.rms)[i] : 1.0f);
            m.points.push_back(s.points && i < s.points->size() ? (*s.points)[i] : Point{0.0f, 0.0f});
            m.pans.push_back(s.pans && i < s.pans->size() ? (*s.pans)[i] : 0.0f);
            m.slot_index.push_back(slot);
            if (m.slot_counts[slot] != kMax) ++m.slot_counts[slot];
        }
    }
    return m;
}

} // namespace

MergedSources merge_sources(std::span<const MergeSource> sources, const std::atomic<bool>* cancelled) {
    return merge(sources, true, cancelled);
}

audio_io::AudioDataPtr MergedAudioMemo::find(std::span<const audio_io::AudioDataPtr> records,
                                             std::span<const MergeSource> sources, bool burn_fades) const {
    if (burn_fades != burn_fades_ || records.size() != records_.size() || sources.size() != segments_.size())
        return nullptr;
    auto merged = merged_.lock();
    if (!merged) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records[i] || records_[i].lock() != records[i]) return nullptr;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!std::equal(sources[i].segments.begin(), sources[i].segments.end(), segments_[i].begin(),
                        segments_[i].end()))
            return nullptr;
    return merged;
}

void MergedAudioMemo::remember(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                               bool burn_fades, const audio_io::AudioDataPtr& merged) {
    records_.assign(records.begin(), records.end());
    segments_.clear();
    for (const auto& s : sources) segments_.emplace_back(s.segments.begin(), s.segments.end());
    burn_fades_ = burn_fades;
    merged_ = merged;
}

MergedSources merge_segment_lists(std::span<const MergeSource> sources) { return merge(sources, false, nullptr); }

audio_io::AudioDataPtr unmerged_audio(std::span<const audio_io::AudioDataPtr> records, bool burn_fades) {
    // A merge pads a shorter side list with zeros: only equal lengths are the same samples.
    if (burn_fades || records.size() != 1 || !records[0] || records[0]->side.size() != records[0]->mid.size())
        return nullptr;
    return records[0];
}

audio_io::AudioDataPtr merged_audio(MergedSources& merged, bool burn_fades) {
    if (burn_fades) {
        apply_segment_burn_in_fades(merged.mid, merged.segments, merged.sample_rate);
        apply_segment_burn_in_fades(merged.side, merged.segments, merged.sample_rate);
    }
    auto audio = std::make_shared<audio_io::AudioData>();
    audio->mid = std::move(merged.mid);
    audio->side = std::move(merged.side);
    audio->sample_rate = merged.sample_rate;
    audio->channels = 2;
    return audio;
}

} // namespace core::audio_runtime
