// The desktop window's web view on a page of one's own: the shell as the
// program opens it (its window, its web view and settings, its main loop)
// serving the files of one folder in place of the embedded interface, with
// no back end behind it (no commands, menu or audio). The idle benchmark
// measures the floor the interface's own animation sets with it; with
// --cloud-stats the window also gets the program's "cloud_stats" events from
// the emitter the program runs, over a statistics block at rest, which shows
// what delivering them costs.
//   shell_page FOLDER [WIDTHxHEIGHT] [--cloud-stats]
// FOLDER/index.html is the start page; the window opens at the size the
// interface gives the program's window at start-up (1678x946) unless told.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "platform/shell/shell.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::string stream; // Brotli, as the embedded table holds it
};

std::string compress(const std::string& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::vector<File> read_folder(const fs::path& folder) {
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files.push_back({"/" + fs::relative(entry.path(), folder).generic_string(), compress(bytes.str())});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return files;
}

} // namespace

int main(int argc, char** argv) {
    int width = 1678, height = 946;
    bool cloud_stats = false;
    bool usage = argc < 2 || !fs::exists(fs::path(argv[1]) / "index.html");
    for (int k = 2; k < argc && !usage; ++k) {
        if (std::string_view(argv[k]) == "--cloud-stats")
            cloud_stats = true;
        else if (std::sscanf(argv[k], "%dx%d", &width, &height) != 2)
            usage = true;
    }
    if (usage) {
        std::cerr << "usage: shell_page FOLDER [WIDTHxHEIGHT] [--cloud-stats] (with FOLDER/index.html)\n";
        return 2;
    }
    try {
        static const std::vector<File> files = read_folder(argv[1]);
        static std::vector<app_context::StoredAsset> table;
        for (const File& f : files)
            table.push_back({f.key, reinterpret_cast<const unsigned char*>(f.stream.data()), f.stream.size()});
        static app_context::AppContext context = app_context::build_context(table, app_context::embedded_window_icon());
        context.window.inner_width = width;
        context.window.inner_height = height;
        static platform::shell::Shell shell(context);
        static std::unique_ptr<dsp::mixer::CloudStatsEmitter> emitter;
        const auto setup = [cloud_stats](platform::shell::Shell& s) {
            if (cloud_stats)
                emitter = std::make_unique<dsp::mixer::CloudStatsEmitter>(
                    std::make_shared<dsp::mixer::CloudStats>(),
                    [&s](std::string_view event, std::string payload) { s.emit(event, std::move(payload)); });
            return std::string();
        };
        if (std::string error = shell.run(setup); !error.empty()) {
            std::cerr << "shell_page: " << error << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "shell_page: " << e.what() << "\n";
        return 1;
    }
    platform::shell::fast_exit(0);
}
