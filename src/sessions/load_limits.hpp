#pragma once
// Upper bounds on what loading a session archive keeps in memory or writes
// to disk, whatever sizes the archive claims. Saving applies the same rules
// to what it is about to write and refuses, before writing anything, an
// archive that loading would refuse, with loading's own words: whatever a
// save writes, a load reads. Each bound follows from what the program
// produces:
//
// - a session has four source slots; the finest analysis of an hour of
//   48 kHz audio (hop 128, slices of at least 2 hops) cuts 293,561 segments,
//   and 2^19 segments per source leave room for 96 kHz or longer files;
// - an analysis, as compact JSON, takes at most about 440 bytes per segment
//   (two 20-digit frame numbers, 18 features, a point and three values of at
//   most 16 characters each): 512 per segment, 256 MiB per source;
// - the manifest repeats per-segment lists: the settings' random pans (one
//   per segment of all four slots), the anchor snapshot (one pair per point)
//   and the random pans of each of at most 8 postcards, 38 floats per
//   segment in all, each taking at most 32 bytes of indented text, plus
//   1 MiB for everything else;
// - an overview holds one (min, max) pair per bin, and the overview command
//   makes at most kMaxOverviewBins bins (128 MiB);
// - pictures are postcard images of 220 by 140 CSS pixels times the pixel
//   ratio, system icons and small SVG drawings: 4 MiB each, 256 KiB for one
//   plot frame (an SVG line), of which a wavetable has at most 512;
// - a window file is a wavetable of at most 512 waves of 4096 floats
//   (8 MiB) or a mono audio file of at most 8 s at 96 kHz: 16 MiB;
// - an audio entry cannot pass 4,294,967,295 bytes (no zip64 entries are
//   written); what is extracted must fit the temporary folder's free space;
// - the central directory of a real session lists fewer than 600 entries.
//
// A text entry is parsed whole; the reader keeps at most 8 bytes per byte of
// text, and a real analysis or manifest about 1.5.
#include "core/audio_io/overview.hpp"
#include "core/result.hpp"
#include "core/types/audio_params.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sessions {

inline constexpr uint64_t kMaxSessionSources = core::params::kSlotCount;
inline constexpr uint64_t kMaxSessionSegments = uint64_t{1} << 19;
inline constexpr uint64_t kMaxSessionPostcards = 8;
inline constexpr uint64_t kMaxWindowFrames = 512;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// Free bytes for an unprivileged writer in `dir`; error: the system's text.
using FreeSpaceQuery = std::function<core::Result<uint64_t>(const std::string& dir)>;
core::Result<uint64_t> free_space_of(const std::string& dir); // statvfs

struct LoadLimits {
    uint64_t central_directory = 4 * kMiB;
    uint64_t manifest = kMiB + 38 * kMaxSessionSegments * 32;
    uint64_t analysis = 512 * kMaxSessionSegments;
    uint64_t overview = core::audio_io::kMaxOverviewBins * 2 * sizeof(float);
    uint64_t image = 4 * kMiB;
    uint64_t plot_frame = 256 * 1024;
    uint64_t window_file = 16 * kMiB;
    uint64_t audio = 0xFFFFFFFFu;
    // Everything read into memory by one load together: repeated references
    // to one entry count every time.
    uint64_t in_memory_total = manifest + kMaxSessionSources * (analysis + overview + image) + image +
                               kMaxWindowFrames * plot_frame + kMaxSessionPostcards * image;
    FreeSpaceQuery free_space = free_space_of;
};

// What each kind of entry is called in the refusals.
inline constexpr const char* kManifestKind = "a manifest";
inline constexpr const char* kAnalysisKind = "an analysis";
inline constexpr const char* kOverviewKind = "an overview";
inline constexpr const char* kPictureKind = "a picture";
inline constexpr const char* kPlotFrameKind = "a plot frame";
inline constexpr const char* kWindowFileKind = "a window file";
inline constexpr const char* kAudioKind = "an audio entry";

// "entry {name} declares {size} bytes, more than the {limit} {kind} can need"
std::string entry_too_large(const std::string& name, uint64_t size, uint64_t limit, const char* kind);
// "central directory of {size} bytes is larger than a session archive needs (at most {limit})"
std::string central_directory_too_large(uint64_t size, uint64_t limit);
// The central directory the session writer makes for entries of these names
// (no extra fields, no comments).
uint64_t central_directory_bytes(const std::vector<std::string>& names);

// What one load keeps in memory, against the per-entry and overall limits.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total_limit) : total_limit_(total_limit) {}
    // The refusal, or nothing when the entry fits (and is counted).
    std::optional<std::string> take(const std::string& name, uint64_t size, uint64_t limit, const char* kind);

private:
    uint64_t total_limit_;
    uint64_t used_ = 0;
};

} // namespace sessions
