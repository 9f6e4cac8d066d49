/*
 * Two argument records for exporting an analysis, one for CSV and one for WAV. Both carry a source
 * path, an output path and the complete analysis, so the call brings its own segments; the WAV
 * record adds the order of the slices.
 */
#pragma once
// Wire arguments of the export commands. (`export` is a C++ keyword, hence
// the namespace `commands::export_`.)
#include "core/json/analysis_records.hpp"
#include "lib/dispatch/args.hpp"

#include <string>

namespace commands::export_ {

struct ExportCsvArgs {
    std::string path;
    std::string output_path;
    analysis_types::AnalysisResult analysis;
    static auto args() {
        using A = ExportCsvArgs;
        // The key outputPath is camelCase while its member is output_path, so a rename on one side
        // does not carry over.
        return std::tuple{lib::arg("path", &A::path), lib::arg("outputPath", &A::output_path),
                          lib::arg("analysis", &A::analysis)};
    }
};

struct ExportWavArgs {
    std::string path;
    std::string output_path;
    analysis_types::AnalysisResult analysis;
    std::string sort;
    bool reverse = false;
    static auto args() {
        using A = ExportWavArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("outputPath", &A::output_path),
                          lib::arg("analysis", &A::analysis), lib::arg("sort", &A::sort),
                          lib::arg("reverse", &A::reverse)};
    }
};

} // namespace commands::export_
