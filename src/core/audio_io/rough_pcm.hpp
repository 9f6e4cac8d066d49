#pragma once
// Fast rough decoding of uncompressed WAV and AIFF files: the file is read by
// one worker per available core, in chunks of 1,000,000 frames.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/audio_io/opened_file.hpp"
#include "core/audio_io/pcm_header.hpp"
#include "core/audio_io/result.hpp"
#include "core/types/audio_data.hpp"

namespace core::audio_io {

inline constexpr std::uint64_t kFramesPerChunk = 1'000'000;

// The file is not one the fast path reads; the caller decodes it through the
// framework instead. Never an error by itself.
struct NotHandled {};

// Exactly one of: not handled, an error text, a rough result.
using FastRoughOutcome = std::variant<NotHandled, Error, RoughAudio>;

// Extension gate ("wav", "wave", "aif", "aiff", "aifc", any letter case),
// header parse and the parallel read: open_pcm_fast, then
// decode_opened_pcm.
FastRoughOutcome decode_rough_pcm_fast(const std::string& path, std::uint64_t bins, const ProgressFn& progress = {});

// A file the fast path reads, open, its header parsed, none of its samples
// read yet.
struct OpenedPcm {
    std::string path;
    std::shared_ptr<const OpenedFile> file;
    PcmStreamInfo info;
};

using FastOpenOutcome = std::variant<NotHandled, Error, OpenedPcm>;

// Extension gate, open and header parse. Errors: the operating system's
// text when the file cannot be opened or read, "The file changed while it
// was being decoded; ..." when its header was cut short meanwhile, the
// unsupported-rate text above 96000 Hz.
FastOpenOutcome open_pcm_fast(const std::string& path);

// The parallel read of an opened file. Errors: the bin-count text for absurd
// bin counts; "The file changed while it was being decoded; ..." when its
// size or time moved since it was opened or it ended early; the operating
// system's text for a read error. Progress, on the calling thread only: once
// per finished chunk (clamped to [1, 99]), then 100.
FastRoughOutcome decode_opened_pcm(const OpenedPcm& opened, std::uint64_t bins, const ProgressFn& progress = {});

// Frames [first, end) of the file; chunk k covers [k x 1,000,000, ...).
struct FrameChunk {
    std::uint64_t index = 0;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// One finished chunk: the overview pairs of the bins its frames fall in,
// from `first_bin` on.
struct ChunkResult {
    std::uint64_t first_bin = 0;
    std::vector<float> overview;
    std::uint64_t non_finite = 0; // NaN and infinite samples read as 0
};

// `ChunkJob::read_failure` when a read ended before the bytes the file held
// when it was opened.
inline constexpr int kReadCutShort = -1;

// What the workers share: read-only apart from the counters and each
// worker's own result slots.
struct ChunkJob {
    const OpenedFile* file = nullptr;
    PcmStreamInfo info;
    std::uint64_t bins = 0;
    std::uint32_t factor = 1;
    std::vector<FrameChunk> chunks;
    std::vector<ChunkResult> results; // one slot per chunk
    // ceil(frames / factor) values, each chunk writing its own. Published by
    // the starting thread once allocated, while the workers already scan;
    // `samples_lost` is set first when the allocation failed.
    std::atomic<float*> samples{nullptr};
    std::atomic<bool> samples_lost{false};
    std::atomic<std::uint64_t> next{0}; // next chunk to take
    std::atomic<std::uint64_t> done{0}; // chunks finished
    // The first failed read: its errno value or kReadCutShort; 0 while every
    // read was whole. Once set, the chunks left are only counted done.
    std::atomic<int> read_failure{0};
};

// Body of each worker: takes chunks by atomic fetch-and-add until none is
// left, reads them a piece at a time, fills their result slots and
// decimated samples and counts them done.
void overview_chunk_worker(ChunkJob& job);

} // namespace core::audio_io
