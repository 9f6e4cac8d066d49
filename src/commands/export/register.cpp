/*
 * Carries the two export commands from their arguments to the writers. Each fetches the decoded
 * source through the shared cache, passes a failed fetch on as its own error, and otherwise
 * returns what the writer answers.
 */
#include "commands/export/args.hpp"
#include "commands/export/export.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::export_ {
namespace {

// The result refers to the sample buffers inside `audio` and copies none of them, so `audio` must
// outlive it. A channel count of 0 or 1 counts as mono.
SourceAudio source_of(const core::audio_io::AudioData& audio) {
    return SourceAudio{audio.mid, audio.side, audio.sample_rate, audio.channels < 2};
}

} // namespace

core::Result<void> export_csv(const ExportCsvArgs& args, const globals::Services& services) {
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return std::move(audio).take_error();
    return write_csv(args.output_path, args.analysis, (*audio)->sample_rate);
}

core::Result<void> export_wav(const ExportWavArgs& args, const globals::Services& services) {
    // Checked before the source is fetched, so an empty analysis costs no decoding.
    if (args.analysis.segments.empty()) return core::err("No segments to export");
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return std::move(audio).take_error();
    return write_wav(args.output_path, args.analysis, source_of(**audio), args.sort, args.reverse);
}

// Both may decode a whole source and write a file: they run on the files lane.
void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Export);
    const lib::CommandOptions files{lib::Lane::Files};
    registry.add<ExportCsvArgs>("export_csv", services.bind(&export_csv), files);
    registry.add<ExportWavArgs>("export_wav", services.bind(&export_wav), files);
}

} // namespace commands::export_
