#include "core/audio_io/rough_pcm.hpp"

#include <algorithm>
#include <climits>
#include <bit>
#include <cmath>
#include <cstring>
#include <sched.h>
#include <system_error>
#include <thread>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/decode.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/mid_side.hpp"
#include "core/audio_io/non_finite.hpp"
#include "core/audio_io/overview.hpp"

namespace core::audio_io {
namespace {

enum class Parser { None, Wav, Aiff };

Parser parser_for(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Parser::None;
    std::string ext = path.substr(dot + 1);
    // A leading dot names a hidden file, not an extension.
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return Parser::None;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "wav" || ext == "wave") return Parser::Wav;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return Parser::Aiff;
    return Parser::None;
}

unsigned available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

template <bool BigEndian>
inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return BigEndian == (std::endian::native == std::endian::big) ? v : __builtin_bswap32(v);
}

template <bool BigEndian>
inline std::uint16_t load_u16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return BigEndian == (std::endian::native == std::endian::big) ? v : __builtin_bswap16(v);
}

// One sample as read_frame_mono reads it, without bounds checks: every
// frame scanned lies inside the piece just read.
template <int Bytes, bool BigEndian, bool Float>
inline float load_sample(const std::uint8_t* p) {
    if constexpr (Float) {
        return finite_or_zero(std::bit_cast<float>(load_u32<BigEndian>(p)));
    } else if constexpr (Bytes == 2) {
        return static_cast<float>(static_cast<std::int16_t>(load_u16<BigEndian>(p))) / 32768.0f;
    } else if constexpr (Bytes == 3) {
        const std::uint32_t raw = BigEndian ? (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]
                                            : (std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0];
        return static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) / 8388608.0f;
    } else {
        return static_cast<float>(static_cast<std::int32_t>(load_u32<BigEndian>(p))) / 2147483648.0f;
    }
}

// 16- and 24-bit samples as integers.
template <int Bytes, bool BigEndian>
inline std::int32_t load_int(const std::uint8_t* p) {
    if constexpr (Bytes == 2) {
        return static_cast<std::int16_t>(load_u16<BigEndian>(p));
    } else {
        const std::uint32_t raw = BigEndian ? (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]
                                            : (std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0];
        return static_cast<std::int32_t>(raw << 8) >> 8;
    }
}

template <int Bytes, bool BigEndian, bool Float, int Channels>
inline float load_mono(const std::uint8_t* p) {
    float sum = 0.0f;
    if constexpr (Float) {
        // Scaled first, as read_frame_mono does: no overflow near the float limit.
        for (int c = 0; c < Channels; ++c) sum += load_sample<Bytes, BigEndian, Float>(p + c * Bytes) / Channels;
        return sum;
    }
    for (int c = 0; c < Channels; ++c) sum += load_sample<Bytes, BigEndian, Float>(p + c * Bytes);
    return sum / static_cast<float>(Channels);
}

// Min and max mono value over frames [begin, end) of at least one frame.
template <int Bytes, bool BigEndian, bool Float, int Channels>
inline void frame_range(const std::uint8_t* base, std::uint64_t begin, std::uint64_t end, float& lo, float& hi,
                        std::uint64_t& replaced) {
    constexpr std::uint64_t frame_bytes = static_cast<std::uint64_t>(Bytes) * Channels;
    if constexpr (!Float && Bytes <= 3) {
        // 16/24-bit: the mono value is a non-decreasing function of the
        // integer channel sum, and that function applied to the sum gives
        // the same float as summing the scaled samples (each scaled sample
        // and their sum are exact or rounded once), so the extremes of the
        // integer sums give the extremes exactly.
        std::int32_t smin = INT32_MAX, smax = INT32_MIN;
        for (std::uint64_t j = begin; j < end; ++j) {
            const std::uint8_t* p = base + j * frame_bytes;
            std::int32_t s = 0;
            for (int c = 0; c < Channels; ++c) s += load_int<Bytes, BigEndian>(p + c * Bytes);
            smin = std::min(smin, s);
            smax = std::max(smax, s);
        }
        constexpr float scale = Bytes == 2 ? 32768.0f : 8388608.0f;
        const float vmin = static_cast<float>(smin) / scale / static_cast<float>(Channels);
        const float vmax = static_cast<float>(smax) / scale / static_cast<float>(Channels);
        if (vmin < lo) lo = vmin;
        if (vmax > hi) hi = vmax;
    } else if constexpr (Float) {
        // Every frame passes here once, so this is where NaN and infinities are counted.
        for (std::uint64_t j = begin; j < end; ++j) {
            const std::uint8_t* p = base + j * frame_bytes;
            float v = 0.0f;
            for (int c = 0; c < Channels; ++c)
                v += finite_or_zero(std::bit_cast<float>(load_u32<BigEndian>(p + c * Bytes)), replaced) / Channels;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    } else {
        for (std::uint64_t j = begin; j < end; ++j) {
            const float v = load_mono<Bytes, BigEndian, Float, Channels>(base + j * frame_bytes);
            if (v < lo) lo = v; // NaN changes neither
            if (v > hi) hi = v;
        }
    }
}

// The decimated-sample buffer, once the starting thread has published it;
// nullptr when it could not be allocated.
float* wait_for_samples(ChunkJob& job) {
    float* samples = job.samples.load(std::memory_order_acquire);
    while (!samples) {
        job.samples.wait(nullptr, std::memory_order_acquire);
        samples = job.samples.load(std::memory_order_acquire);
    }
    return job.samples_lost.load(std::memory_order_relaxed) ? nullptr : samples;
}

// Bytes read at a time: few enough to stay in the core's cache from the
// read to the scan.
constexpr std::uint64_t kPieceBytes = 256 * 1024;

// A worker's own room, kept from chunk to chunk.
struct WorkerBuffers {
    std::vector<std::uint8_t> piece;
    std::vector<float> stash; // decimated frames while the shared list is not there yet
};

template <int Bytes, bool BigEndian, bool Float, int Channels>
void scan_chunk(ChunkJob& job, const FrameChunk& chunk, ChunkResult& out, WorkerBuffers& buffers) {
    const std::uint64_t frames = job.info.frames;
    const std::uint64_t bins = job.bins;
    const std::uint64_t factor = job.factor;
    constexpr std::uint64_t frame_bytes = static_cast<std::uint64_t>(Bytes) * Channels;

    out.first_bin = overview_bin(chunk.first, bins, frames);
    out.overview = empty_overview(overview_bin(chunk.end - 1, bins, frames) - out.first_bin + 1);

    // Every factor-th frame, counted from the start of the data, not of the
    // chunk. They go straight into place once the list is there, else into
    // the stash until it is.
    const std::uint64_t first_kept = (chunk.first + factor - 1) / factor * factor;
    const std::uint64_t kept = first_kept < chunk.end ? (chunk.end - first_kept - 1) / factor + 1 : 0;
    float* samples = job.samples.load(std::memory_order_acquire);
    const bool stashed = samples == nullptr;
    if (stashed) {
        buffers.stash.resize(kept);
        samples = buffers.stash.data();
    } else if (job.samples_lost.load(std::memory_order_relaxed)) {
        samples = nullptr;
    } else {
        samples += first_kept / factor;
    }

    constexpr std::uint64_t piece_frames = std::max<std::uint64_t>(kPieceBytes / frame_bytes, 1);
    buffers.piece.resize(piece_frames * frame_bytes);
    std::uint64_t b = out.first_bin;
    std::uint64_t k = first_kept;
    for (std::uint64_t first = chunk.first; first < chunk.end; first += piece_frames) {
        if (job.read_failure.load(std::memory_order_relaxed) != 0) return;
        const std::uint64_t end = std::min(first + piece_frames, chunk.end);
        const std::uint64_t bytes = (end - first) * frame_bytes;
        const std::int64_t got =
            job.file->read_at(job.info.data_offset + first * frame_bytes, {buffers.piece.data(), bytes});
        if (got != static_cast<std::int64_t>(bytes)) {
            int none = 0;
            job.read_failure.compare_exchange_strong(none, got < 0 ? static_cast<int>(-got) : kReadCutShort);
            return;
        }
        const std::uint8_t* base = buffers.piece.data(); // frame `first`

        const std::uint64_t last_bin = overview_bin(end - 1, bins, frames);
        std::uint64_t j = first;
        for (; b <= last_bin; ++b) {
            // First frame of bin b + 1: ceil((b + 1) x frames / bins), exactly.
            const auto next_start =
                static_cast<std::uint64_t>((static_cast<unsigned __int128>(b + 1) * frames + bins - 1) / bins);
            const std::uint64_t stop = b == last_bin ? end : std::min(next_start, end);
            if (j < stop) {
                float* pair = &out.overview[2 * (b - out.first_bin)];
                frame_range<Bytes, BigEndian, Float, Channels>(base, j - first, stop - first, pair[0], pair[1],
                                                               out.non_finite);
                j = stop;
            }
            if (b == last_bin) break; // the next piece may go on in this bin
        }

        if (samples)
            for (; k < end; k += factor)
                *samples++ = load_mono<Bytes, BigEndian, Float, Channels>(base + (k - first) * frame_bytes);
    }

    if (stashed) {
        float* shared = wait_for_samples(job);
        if (shared && kept > 0) std::memcpy(shared + first_kept / factor, buffers.stash.data(), kept * sizeof(float));
    }
}

using ScanFn = void (*)(ChunkJob&, const FrameChunk&, ChunkResult&, WorkerBuffers&);

template <int Bytes, bool BigEndian, bool Float>
ScanFn scan_for_channels(std::uint16_t channels) {
    return channels == 1 ? &scan_chunk<Bytes, BigEndian, Float, 1> : &scan_chunk<Bytes, BigEndian, Float, 2>;
}

template <bool BigEndian>
ScanFn scan_for_width(const PcmStreamInfo& info) {
    if (info.is_float) return scan_for_channels<4, BigEndian, true>(info.channels);
    switch (info.bits_per_sample) {
        case 16: return scan_for_channels<2, BigEndian, false>(info.channels);
        case 24: return scan_for_channels<3, BigEndian, false>(info.channels);
        default: return scan_for_channels<4, BigEndian, false>(info.channels);
    }
}

ScanFn scan_for(const PcmStreamInfo& info) {
    return info.big_endian ? scan_for_width<true>(info) : scan_for_width<false>(info);
}

void report_progress(const ProgressFn& progress, std::uint8_t& last, double ratio) {
    const auto p = static_cast<std::uint8_t>(std::clamp(std::floor(ratio * 100.0), 1.0, 99.0));
    if (p > last) {
        last = p;
        progress(p);
    }
}

// The header parsers' view of an opened file: the few bytes they ask for at
// a time come from one window of it, read again where a request falls
// outside. A read that fails or ends early is kept in `failure` and every
// later request is refused.
class FileWindow final : public ByteAccess {
public:
    explicit FileWindow(const OpenedFile& file) : file_(file) {}

    std::uint64_t size() const override { return file_.size(); }

    const std::uint8_t* at(std::uint64_t offset, std::uint64_t width) override {
        if (failure_ != 0 || offset > size() || width > size() - offset || width > kWindowBytes) return nullptr;
        if (offset < start_ || offset + width > start_ + length_) {
            buffer_.resize(kWindowBytes);
            const std::uint64_t wanted = std::min(kWindowBytes, size() - offset);
            const std::int64_t got = file_.read_at(offset, {buffer_.data(), wanted});
            start_ = offset;
            length_ = got > 0 ? static_cast<std::uint64_t>(got) : 0;
            if (got < 0)
                failure_ = static_cast<int>(-got);
            else if (length_ < wanted)
                failure_ = kReadCutShort;
            if (failure_ != 0) return nullptr;
        }
        return buffer_.data() + (offset - start_);
    }

    // 0, the errno value of a failed read, or kReadCutShort.
    int failure() const { return failure_; }

private:
    static constexpr std::uint64_t kWindowBytes = 64 * 1024;
    const OpenedFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    int failure_ = 0;
};

} // namespace

void overview_chunk_worker(ChunkJob& job) {
    const ScanFn scan = scan_for(job.info);
    WorkerBuffers buffers;
    for (;;) {
        const std::uint64_t k = job.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= job.chunks.size()) return;
        if (job.read_failure.load(std::memory_order_relaxed) == 0) scan(job, job.chunks[k], job.results[k], buffers);
        job.done.fetch_add(1, std::memory_order_release);
        job.done.notify_one();
    }
}

FastOpenOutcome open_pcm_fast(const std::string& path) {
    const Parser parser = parser_for(path);
    if (parser == Parser::None) return NotHandled{};

    auto opened = OpenedFile::open(path);
    if (!opened) return Error{opened.error()};
    std::shared_ptr<const OpenedFile> file = opened.value();

    FileWindow window(*file);
    const auto parsed = parser == Parser::Wav ? parse_wav_header(window) : parse_aiff_header(window);
    if (const int failure = window.failure())
        return Error{failure == kReadCutShort || file->changed() ? changed_while_decoding_error()
                                                                 : os_error_text(failure)};
    if (!parsed) return NotHandled{};
    const PcmStreamInfo& info = *parsed;

    if (info.sample_rate > kMaxSampleRate) return Error{unsupported_rate_error(info.sample_rate)};
    if (info.data_offset > file->size() || info.data_len > file->size() - info.data_offset) return NotHandled{};
    if (info.channels != 1 && info.channels != 2) return NotHandled{};
    return OpenedPcm{path, std::move(file), info};
}

FastRoughOutcome decode_rough_pcm_fast(const std::string& path, std::uint64_t bins, const ProgressFn& progress) {
    FastOpenOutcome opened = open_pcm_fast(path);
    if (auto* pcm = std::get_if<OpenedPcm>(&opened)) return decode_opened_pcm(*pcm, bins, progress);
    if (auto* error = std::get_if<Error>(&opened)) return std::move(*error);
    return NotHandled{};
}

FastRoughOutcome decode_opened_pcm(const OpenedPcm& opened, std::uint64_t bins, const ProgressFn& progress) {
    const std::string& path = opened.path;
    const OpenedFile& file = *opened.file;
    PcmStreamInfo info = opened.info;
    if (auto error = overview_bins_error(bins)) return Error{*error};
    if (bins == 0 || info.frames == 0) {
        RoughAudio empty;
        empty.source = file.stamp();
        empty.source_frames = info.frames;
        empty.bins = bins;
        empty.source_sample_rate = info.sample_rate;
        empty.rough_sample_rate = info.sample_rate;
        return empty;
    }
    info.frames = std::min(info.frames, info.data_len / info.bytes_per_frame());

    const std::uint32_t factor = nearest_decimation_factor(info.sample_rate);
    RoughAudio rough;
    rough.source = file.stamp();
    rough.source_frames = info.frames;
    rough.bins = bins;
    rough.source_sample_rate = info.sample_rate;
    rough.rough_sample_rate = rough_rate_for(info.sample_rate, factor);
    if (info.frames == 0) {
        // The data holds less than one whole frame.
        rough.overview = empty_overview(bins);
        if (progress) progress(100);
        return rough;
    }

    // Every byte is read soon, by several workers at once.
    file.will_need(info.data_offset, info.frames * info.bytes_per_frame());

    ChunkJob job;
    job.file = &file;
    job.info = info;
    job.bins = bins;
    job.factor = factor;
    const std::uint64_t chunk_count = (info.frames + kFramesPerChunk - 1) / kFramesPerChunk;
    job.chunks.reserve(chunk_count);
    for (std::uint64_t k = 0; k < chunk_count; ++k)
        job.chunks.push_back({k, k * kFramesPerChunk, std::min((k + 1) * kFramesPerChunk, info.frames)});
    job.results.resize(chunk_count);

    {
        // Workers beyond the chunk count would find nothing to take.
        const auto worker_count = static_cast<unsigned>(std::min<std::uint64_t>(available_parallelism(), chunk_count));
        std::vector<std::jthread> workers;
        workers.reserve(worker_count);
        try {
            for (unsigned i = 0; i < worker_count; ++i) workers.emplace_back([&job] { overview_chunk_worker(job); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones running take every chunk.
        }

        // Allocated while the workers scan; they write their decimated
        // frames straight into place.
        static float no_samples;
        try {
            reserve_samples(rough.samples, (info.frames + factor - 1) / factor);
            rough.samples.resize((info.frames + factor - 1) / factor);
            job.samples.store(rough.samples.data(), std::memory_order_release);
        } catch (const std::bad_alloc&) {
            job.samples_lost.store(true, std::memory_order_relaxed);
            job.samples.store(&no_samples, std::memory_order_release);
            job.samples.notify_all();
            throw; // the workers finish without samples and are joined
        }
        job.samples.notify_all();
        if (workers.empty()) overview_chunk_worker(job);

        std::uint8_t last = 0;
        std::uint64_t seen = 0;
        while (seen < chunk_count) {
            job.done.wait(seen, std::memory_order_acquire);
            const std::uint64_t now = job.done.load(std::memory_order_acquire);
            for (std::uint64_t r = seen + 1; r <= now && progress; ++r)
                report_progress(progress, last, static_cast<double>(r) / static_cast<double>(chunk_count));
            seen = now;
        }
    } // workers joined here

    if (const int failure = job.read_failure.load(std::memory_order_relaxed))
        return Error{failure == kReadCutShort || file.changed() ? changed_while_decoding_error()
                                                                : os_error_text(failure)};

    rough.overview = empty_overview(bins);
    std::uint64_t replaced = 0;
    for (const ChunkResult& result : job.results) {
        replaced += result.non_finite;
        float* merged = &rough.overview[2 * result.first_bin];
        for (std::size_t i = 0; i < result.overview.size(); i += 2) {
            if (result.overview[i] < merged[i]) merged[i] = result.overview[i];
            if (result.overview[i + 1] > merged[i + 1]) merged[i + 1] = result.overview[i + 1];
        }
    }
    if (file.changed()) return Error{changed_while_decoding_error()};
    log_replaced_non_finite(path, replaced);
    if (progress) progress(100);
    return rough;
}

} // namespace core::audio_io
