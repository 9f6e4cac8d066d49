// Session archives from arbitrary bytes: the zip reader and its entries, the
// manifest, the entry-name helpers, and a whole load into a temporary folder
// of this process. Properties: a load that fails leaves no folder, a load
// that succeeds extracts only into its own session folder, and every path it
// returns lies inside that folder.
#include "core/json/record.hpp"
#include "fuzz_check.hpp"
#include "sessions/archive_names.hpp"
#include "sessions/extract_folders.hpp"
#include "sessions/load.hpp"
#include "sessions/records.hpp"
#include "sessions/zip_reader.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path g_root;  // this process's TMPDIR
fs::path g_input; // the archive under test
fs::path g_sessions;

void setup() {
    if (!g_root.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    g_root = base / ("tarvix-fuzz-archive-" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    fs::create_directories(g_root);
    ::setenv("TMPDIR", g_root.c_str(), 1);
    g_input = g_root / "input.zip";
    g_sessions = fs::path(sessions::session_base_dir());
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
}

bool inside(const fs::path& folder, const std::string& path) {
    const std::string prefix = folder.string() + "/";
    return path.compare(0, prefix.size(), prefix) == 0 && path.find("/../") == std::string::npos;
}

// A load's owner file (".owner-{pid}-{n}") stands beside the folders it made.
bool is_owner_file(const fs::path& p) { return p.filename().string().rfind(".owner-", 0) == 0; }

// The folder's entries but owner files; the last of them in `last`.
std::size_t count_in(const fs::path& folder, fs::path* last = nullptr) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_owner_file(it->path())) continue;
        ++n;
        if (last) *last = it->path();
    }
    return n;
}

void read_entries(sessions::ZipReader& zip) {
    auto manifest = zip.open_entry("manifest.json");
    if (!manifest) return;
    auto text = manifest->read_all();
    if (!text) return;
    auto parsed = sessions::manifest_from_text(*text);
    if (!parsed) return;
    auto names = [&](const std::string& name) {
        (void)sessions::path_file_name(name);
        (void)sessions::path_extension(name);
        (void)sessions::sanitize_name(name);
        (void)zip.entry_size(name);
    };
    for (const auto& src : parsed->sources) {
        names(src.audio_filename);
        names(src.audio_original_name);
        names(src.analysis_filename);
    }
    for (const auto& thumb : parsed->thumbnails) names(thumb.filename);
    for (const auto& frame : parsed->window.window_plot_frames) names(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    {
        std::FILE* f = std::fopen(g_input.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    if (auto zip = sessions::ZipReader::open(g_input.string(), sessions::LoadLimits{}.central_directory))
        read_entries(*zip);

    sessions::LoadLimits limits;
    limits.audio = 64 * sessions::kMiB; // keeps a decompression bomb from filling the disk
    std::string installed;
    auto loaded = sessions::load_session(
        g_input.string(), [&](const std::string& path) { installed = path; }, limits);

    // Nothing but the input and the sessions folder in this process's TMPDIR.
    for (const auto& entry : fs::directory_iterator(g_root))
        FUZZ_CHECK(entry.path() == g_input || entry.path() == g_sessions);
    if (!loaded) {
        FUZZ_CHECK(count_in(g_sessions) == 0);
        return 0;
    }
    fs::path folder;
    FUZZ_CHECK(count_in(g_sessions, &folder) == 1);
    for (const auto& src : loaded->sources) FUZZ_CHECK(inside(folder, src.path));
    if (loaded->window_table_path) FUZZ_CHECK(inside(folder, *loaded->window_table_path));
    if (!installed.empty()) FUZZ_CHECK(inside(folder, installed));
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        FUZZ_CHECK(!it->is_symlink());
    (void)core::json::to_json(*loaded);
    sessions::discard_extract_folder(folder.string());
    return 0;
}
