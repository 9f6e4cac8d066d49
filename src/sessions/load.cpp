#include "sessions/load.hpp"

#include "sessions/archive_names.hpp"
#include "sessions/files.hpp"
#include "sessions/text.hpp"
#include "sessions/zip_reader.hpp"

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sessions {
namespace {

std::atomic<uint64_t> SESSION_COUNTER{1};

// mkdir -p with mode 0777 before the file-creation mask; existing folders are fine.
core::Result<void> create_dir_all(const std::string& path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int code = errno;
        struct stat st{};
        if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return core::err(os_error_text(code));
    }
    return {};
}

core::Result<void> create_parent(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    if (auto r = create_dir_all(target.substr(0, slash)); !r)
        return core::err("Failed to create directory: " + r.error());
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Extracts entry `name` to `target`, with the step's four messages.
core::Result<void> extract(ZipReader& zip, const std::string& name, const std::string& target, const char* what_missing,
                           const char* what_write, const char* what_extract) {
    if (auto r = create_parent(target); !r) return r;
    auto entry = zip.open_entry(name);
    if (!entry) return core::err(std::string(what_missing) + ": " + entry.error());
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (out.fd < 0) return core::err(std::string(what_write) + ": " + os_error_text(errno));
    if (auto r = entry->copy_to(out.fd); !r) return core::err(std::string(what_extract) + ": " + r.error());
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return core::err(std::string(what_extract) + ": " + os_error_text(errno));
    return {};
}

core::Result<std::string> read_entry(ZipReader& zip, const std::string& name, const char* what_missing,
                                     const char* what_read) {
    auto entry = zip.open_entry(name);
    if (!entry) return core::err(std::string(what_missing) + ": " + entry.error());
    auto bytes = entry->read_all();
    if (!bytes) return core::err(std::string(what_read) + ": " + bytes.error());
    return std::move(bytes).value();
}

core::Result<std::string> inside(const std::string& folder, const std::string& name) {
    auto joined = join_inside(folder, name);
    if (!joined) return core::err("Refused entry name " + name + ": it leads outside the session folder.");
    return *joined;
}

} // namespace

std::string session_base_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/tarvix-sessions";
}

std::optional<std::string> join_inside(const std::string& folder, const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string_view part(name.data() + start, slash - start);
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    if (depth == 0) return std::nullopt;  // the folder itself is no file
    return folder + "/" + name;
}

core::Result<SessionLoadResult> load_session(const std::string& path, const InstallWindowTable& install_window_table) {
    auto opened = ZipReader::open(path);
    if (!opened) return std::move(opened).take_error();
    ZipReader& zip = *opened;

    auto manifest_text = [&]() -> core::Result<std::string> {
        auto entry = zip.open_entry("manifest.json");
        if (!entry) return core::err("Missing manifest.json: " + entry.error());
        auto bytes = entry->read_all();
        if (!bytes) return core::err("Failed to read manifest: " + bytes.error());
        return std::move(bytes).value();
    }();
    if (!manifest_text) return std::move(manifest_text).take_error();
    auto parsed = manifest_from_text(*manifest_text);
    if (!parsed) return std::move(parsed).take_error();
    SessionManifest manifest = std::move(parsed).value();
    normalize_settings(manifest.settings);

    // The shared base folder; never through a symbolic link someone else may have planted.
    const std::string base = session_base_dir();
    struct stat lst{};
    if (::lstat(base.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        return core::err("Failed to create session temp dir: " + base + " is a symbolic link");
    if (auto r = create_dir_all(base); !r) return core::err("Failed to create session temp dir: " + r.error());

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return core::err("Time error: second time provided was later than self");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    const uint64_t number = SESSION_COUNTER.fetch_add(1);
    const std::string folder = base + "/session-" + std::to_string(ms) + "-" + std::to_string(number);
    // Exclusive and private: a folder prepared by someone else is refused.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return core::err("Failed to create session extract dir: " + os_error_text(errno));

    SessionLoadResult result;
    result.settings = std::move(manifest.settings);
    for (const SessionManifestSource& ms_src : manifest.sources) {
        SessionLoadSource src;
        src.slot = ms_src.slot;
        src.overview_bins = ms_src.overview_bins;

        auto audio = inside(folder, ms_src.audio_filename);
        if (!audio) return std::move(audio).take_error();
        if (auto r = extract(zip, ms_src.audio_filename, *audio, "Missing audio", "Failed to write audio",
                             "Failed to extract audio");
            !r)
            return std::move(r).take_error();
        src.path = to_utf8_lossy(*audio);

        auto analysis_text = read_entry(zip, ms_src.analysis_filename, "Missing analysis", "Failed to read analysis");
        if (!analysis_text) return std::move(analysis_text).take_error();
        auto analysis = analysis_types::analysis_result_from_json(*analysis_text);
        if (!analysis) return std::move(analysis).take_error();
        src.analysis = std::move(analysis).value();

        auto overview_path = inside(folder, ms_src.overview_filename);
        if (!overview_path) return std::move(overview_path).take_error();
        if (auto r = extract(zip, ms_src.overview_filename, *overview_path, "Missing overview",
                             "Failed to write overview", "Failed to extract overview");
            !r)
            return std::move(r).take_error();
        auto overview = read_to_vec(*overview_path);
        if (!overview) return std::move(overview).take_error();
        if (overview->size() % 4 != 0) return core::err("Overview data length is not aligned to 4 bytes.");
        src.overview.resize(overview->size() / 4);
        const auto* bytes = reinterpret_cast<const unsigned char*>(overview->data());
        for (std::size_t k = 0; k < src.overview.size(); ++k) {
            const uint32_t bits = uint32_t(bytes[4 * k]) | (uint32_t(bytes[4 * k + 1]) << 8) |
                                  (uint32_t(bytes[4 * k + 2]) << 16) | (uint32_t(bytes[4 * k + 3]) << 24);
            src.overview[k] = std::bit_cast<float>(bits);
        }

        if (ms_src.waveform_thumbnail_filename) {
            auto thumb = read_entry(zip, *ms_src.waveform_thumbnail_filename, "Missing thumbnail",
                                    "Failed to read thumbnail");
            if (!thumb) return std::move(thumb).take_error();
            src.waveform_thumbnail = bytes_to_svg_data_url(*thumb);
        }
        result.sources.push_back(std::move(src));
    }

    const SessionManifestWindow& window = manifest.window;
    if (window.window_table_filename) {
        auto target = inside(folder, *window.window_table_filename);
        if (!target) return std::move(target).take_error();
        if (auto r = extract(zip, *window.window_table_filename, *target, "Missing window table",
                             "Failed to write window table", "Failed to extract window table");
            !r)
            return std::move(r).take_error();
        result.window_table_path = to_utf8_lossy(*target);
        if (install_window_table) install_window_table(*result.window_table_path);
    }
    if (window.window_thumbnail_filename) {
        auto thumb = read_entry(zip, *window.window_thumbnail_filename, "Missing window thumbnail",
                                "Failed to read window thumbnail");
        if (!thumb) return std::move(thumb).take_error();
        result.window_thumbnail = bytes_to_svg_data_url(*thumb);
    }
    for (const std::string& frame_name : window.window_plot_frames) {
        auto frame = read_entry(zip, frame_name, "Missing window frame", "Failed to read window frame");
        if (!frame) return std::move(frame).take_error();
        result.window_plot_frames.push_back(bytes_to_svg_data_url(*frame));
    }

    for (const SessionManifestThumbnail& thumb : manifest.thumbnails) {
        auto bytes = read_entry(zip, thumb.filename, "Missing thumbnail", "Failed to read thumbnail");
        if (!bytes) return std::move(bytes).take_error();
        result.thumbnails.push_back({thumb.name, bytes_to_named_data_url(thumb.filename, *bytes)});
    }

    for (SessionManifestPostcard& card : manifest.postcards) {
        auto& rt = card.realtime_settings;
        if (rt && rt->window_table_path) {
            const std::string entry = *rt->window_table_path;
            auto target = inside(folder, entry);
            if (!target) return std::move(target).take_error();
            if (auto r = extract(zip, entry, *target, "Missing postcard window table",
                                 "Failed to write postcard window table", "Failed to extract postcard window table");
                !r)
                return std::move(r).take_error();
            rt->window_table_path = to_utf8_lossy(*target);
        }
        result.postcards.push_back(static_cast<SessionPostcardPayload&&>(std::move(card)));
    }
    return result;
}

} // namespace sessions
