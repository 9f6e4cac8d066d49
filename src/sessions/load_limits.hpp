#pragma once
// Upper bounds on what loading a session archive keeps in memory or writes
// to disk, whatever sizes the archive claims. Each bound is what the largest
// real session can hold, with room to spare:
//
// - a session has four source slots; an analysis of more than 65,536
//   segments per source (an hour of audio cut every 55 ms) gives more points
//   than the map can show apart;
// - an analysis, as compact JSON, takes at most about 440 bytes per segment
//   (two 20-digit frame numbers, 18 features, a point and three values of at
//   most 16 characters each): 512 per segment;
// - the manifest repeats per-segment lists: the settings' random pans (one
//   per segment of all four slots), the anchor snapshot (one pair per point)
//   and the random pans of each of at most 8 postcards, 38 floats per
//   segment in all, each taking at most 32 bytes of indented text, plus
//   1 MiB for everything else;
// - overviews have one (min, max) pair per bin, and the interface asks for
//   one bin per pixel of the map's width (at least 1024); 2^19 bins is far
//   wider than any canvas;
// - pictures are postcard images of 220 by 140 CSS pixels times the pixel
//   ratio, system icons and small SVG drawings: 4 MiB each, 256 KiB for one
//   plot frame (an SVG line), of which a wavetable has at most 512;
// - a window file is a wavetable of at most 512 waves of 4096 floats
//   (8 MiB) or a mono audio file of at most 8 s at 96 kHz: 16 MiB;
// - an audio entry cannot pass 4,294,967,295 bytes (no zip64 entries are
//   written); what is extracted must fit the temporary folder's free space;
// - the central directory of a real session lists fewer than 600 entries.
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace sessions {

inline constexpr uint64_t kMaxSessionSources = 4;
inline constexpr uint64_t kMaxSessionSegments = uint64_t{1} << 16;
inline constexpr uint64_t kMaxSessionPostcards = 8;
inline constexpr uint64_t kMaxWindowFrames = 512;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// Free bytes for an unprivileged writer in `dir`; error: the system's text.
using FreeSpaceQuery = std::function<core::Result<uint64_t>(const std::string& dir)>;
core::Result<uint64_t> free_space_of(const std::string& dir);  // statvfs

struct LoadLimits {
    uint64_t central_directory = 4 * kMiB;
    uint64_t manifest = kMiB + 38 * kMaxSessionSegments * 32;
    uint64_t analysis = 512 * kMaxSessionSegments;
    uint64_t overview = (uint64_t{1} << 19) * 2 * sizeof(float);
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

} // namespace sessions
