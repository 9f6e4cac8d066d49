#pragma once
// Export of one source's segments: a WAV file with a marker per segment, or a
// CSV table with one row per segment.
#include "core/json/analysis_records.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace globals {
class Services;
}

namespace commands::export_ {

// Decoded source as the export reads it.
struct SourceAudio {
    const std::vector<float>& mid;
    const std::vector<float>& side;
    uint32_t sample_rate;
    bool mono;
};

// Frames of fade at each end of segment `index` = [start, end) at `rate`.
uint64_t fade_length(uint64_t start, uint64_t end, uint64_t index, uint32_t rate);

// The whole CSV text, header included.
std::string csv_text(const analysis_types::AnalysisResult& analysis, uint32_t sample_rate);

struct WavExport {
    std::vector<float> samples; // interleaved, 1 or 2 channels
    uint16_t channels = 1;
    std::vector<uint32_t> marker_offsets;
    std::vector<std::string> marker_labels;
};

// Segments in the chosen order, faded, with their markers. Segments that cannot
// be cut from the audio are left out.
WavExport build_wav_export(const analysis_types::AnalysisResult& analysis, const SourceAudio& audio,
                           std::string_view sort, bool reverse);

// Both refuse a relative output path and one that names something other than
// a regular file; every failure to write answers its reason alone ("Is a
// directory (os error 21)", "Not an absolute path"). A symbolic link there
// stays and the file it names is replaced.
core::Result<void> write_csv(const std::string& output_path, const analysis_types::AnalysisResult& analysis,
                             uint32_t sample_rate);
core::Result<void> write_wav(const std::string& output_path, const analysis_types::AnalysisResult& analysis,
                             const SourceAudio& audio, std::string_view sort, bool reverse);

struct ExportCsvArgs;
struct ExportWavArgs;

// The commands: decode the source through the shared audio cache, then write.
core::Result<void> export_csv(const ExportCsvArgs& args, const globals::Services& services);
core::Result<void> export_wav(const ExportWavArgs& args, const globals::Services& services);

} // namespace commands::export_
