/*
 * Turns a session archive into a SessionLoadResult, writing some entries to a new folder and
 * keeping the rest in memory. load_session reads the manifest first, since its names drive the
 * later steps, then checks free space, makes the folder and works through sources, window,
 * thumbnails and postcards. Entries go through extract (to disk) or read_entry (to memory), and
 * one MemoryBudget is shared by the in-memory reads of the whole load. The first failing step ends
 * the load with its own message, and FolderGuard then removes what was extracted.
 */
#include "sessions/load.hpp"

#include "sessions/archive_names.hpp"
#include "sessions/extract_folders.hpp"
#include "sessions/files.hpp"
#include "sessions/session_base.hpp"
#include "sessions/text.hpp"
#include "sessions/zip_reader.hpp"

#include <bit>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sessions {
namespace {

// An entry name may hold subfolders, so the folder above the target is made first. A target with
// no slash, or only a leading one, has nothing to make.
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

// Extracts entry `name` to `target`, with the step's four messages; an entry
// declaring more than `limit` bytes is refused before anything is written.
core::Result<void> extract(ZipReader& zip, const std::string& name, const std::string& target, uint64_t limit,
                           const char* kind, const char* what_missing, const char* what_write,
                           const char* what_extract) {
    if (auto r = create_parent(target); !r) return r;
    auto entry = zip.open_entry(name);
    if (!entry) return core::err(std::string(what_missing) + ": " + entry.error());
    if (entry->size() > limit)
        return core::err(std::string(what_extract) + ": " + entry_too_large(name, entry->size(), limit, kind));
    // O_TRUNC lets a name listed twice replace its earlier copy, and O_NOFOLLOW makes the open
    // fail when the last part of the target is a symbolic link.
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (out.fd < 0) return core::err(std::string(what_write) + ": " + os_error_text(errno));
    if (auto r = entry->copy_to(out.fd); !r) return core::err(std::string(what_extract) + ": " + r.error());
    const int fd = out.fd;
    // Ownership is dropped before the explicit close, otherwise the destructor would close the
    // same number again, which another thread may have been given by then. The result of close is
    // checked because a delayed write error can first show up there.
    out.fd = -1;
    if (::close(fd) != 0) return core::err(std::string(what_extract) + ": " + os_error_text(errno));
    return {};
}

// Reads an entry into memory. The declared size is charged to the budget before the content is
// read, so an oversized claim is refused without reading it. The name is only looked up in the
// archive and does not become a path, so it needs no check by inside.
core::Result<std::string> read_entry(ZipReader& zip, MemoryBudget& budget, const std::string& name, uint64_t limit,
                                     const char* kind, const char* what_missing, const char* what_read) {
    auto entry = zip.open_entry(name);
    if (!entry) return core::err(std::string(what_missing) + ": " + entry.error());
    if (auto refused = budget.take(name, entry->size(), limit, kind))
        return core::err(std::string(what_read) + ": " + *refused);
    auto bytes = entry->read_all();
    if (!bytes) return core::err(std::string(what_read) + ": " + bytes.error());
    return std::move(bytes).value();
}

// Removes a load's extract folder unless the load got through.
struct FolderGuard {
    std::string path;
    // Set once the last step that can report an error is done; a return before that leaves it
    // false and the folder goes.
    bool keep = false;
    ~FolderGuard() {
        if (!keep && !path.empty()) discard_extract_folder(path);
    }
};

// Sum of the declared sizes of the entries a load writes to disk, each name
// once (a repeated name is written over itself). Absent entries and refused
// names count nothing here; their steps report them.
uint64_t bytes_to_extract(ZipReader& zip, const SessionManifest& m) {
    std::set<std::string> names;
    for (const SessionManifestSource& src : m.sources) {
        names.insert(src.audio_filename);
        names.insert(src.overview_filename);
    }
    if (m.window.window_table_filename) names.insert(*m.window.window_table_filename);
    for (const SessionManifestPostcard& card : m.postcards)
        if (card.realtime_settings && card.realtime_settings->window_table_path)
            names.insert(*card.realtime_settings->window_table_path);
    uint64_t total = 0;
    for (const std::string& name : names) {
        // The folder "x" is a dummy: only whether the name is accepted matters here.
        if (!join_inside("x", name)) continue;
        // The sum stops at UINT64_MAX instead of wrapping. With total at UINT64_MAX - 10 and a
        // size of 20, a plain sum would give 9 and could pass the free space check.
        if (auto size = zip.entry_size(name)) total = *size > UINT64_MAX - total ? UINT64_MAX : total + *size;
    }
    return total;
}

// Gives join_inside's refusal the load's wording; load_session calls it for a name before extract
// opens a file for it.
core::Result<std::string> inside(const std::string& folder, const std::string& name) {
    auto joined = join_inside(folder, name);
    if (!joined) return core::err("Refused entry name " + name + ": it leads outside the session folder.");
    return *joined;
}

} // namespace

core::Result<uint64_t> free_space_of(const std::string& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return core::err(os_error_text(errno));
    // Blocks open to unprivileged users times the fragment size, 1,000 blocks of 4,096 giving
    // 4,096,000 bytes; the cast makes the product 64 bits wide.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Decides from the text alone, without looking at the disk. Depth goes up for a real part, down
// for "..", and stays for empty parts and ".". So "a/../b" runs 1, 0, 1 and is accepted,
// "a/../../b" reaches -1 and is refused at once, and "a/.." ends at 0 and is refused. An accepted
// name is joined as written, dots included.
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
    if (depth == 0) return std::nullopt; // the folder itself is no file
    return folder + "/" + name;
}

core::Result<SessionLoadResult> load_session(const std::string& path, const InstallWindowTable& install_window_table,
                                             const LoadLimits& limits) {
    auto opened = ZipReader::open(path, limits.central_directory);
    if (!opened) return std::move(opened).take_error();
    ZipReader& zip = *opened;
    MemoryBudget budget(limits.in_memory_total);

    auto manifest_text = read_entry(zip, budget, "manifest.json", limits.manifest, kManifestKind,
                                    "Missing manifest.json", "Failed to read manifest");
    if (!manifest_text) return std::move(manifest_text).take_error();
    auto parsed = manifest_from_text(*manifest_text);
    if (!parsed) return std::move(parsed).take_error();
    SessionManifest manifest = std::move(parsed).value();
    manifest_text = std::string(); // the text is not needed past here
    normalize_settings(manifest.settings);

    auto made_base = make_session_base();
    if (!made_base) return std::move(made_base).take_error();
    const std::string base = std::move(made_base).value();

    // Checked before the folder is made, so a shortage leaves nothing to remove. A need equal to
    // the free space passes, and with nothing to extract the query is not made.
    const uint64_t needed = bytes_to_extract(zip, manifest);
    if (needed > 0) {
        auto free = limits.free_space(base);
        if (!free) return core::err("Failed to check free space in " + base + ": " + free.error());
        if (needed > *free)
            return core::err("Not enough free space in " + base + ": the session needs " + std::to_string(needed) +
                             " bytes, " + std::to_string(*free) + " are free");
    }

    auto created = create_extract_folder(base);
    if (!created) return std::move(created).take_error();
    // From here on an early return discards the folder. The reference below points at the guard's
    // own path and is valid as long as the guard.
    FolderGuard guard{*created};
    const std::string& folder = guard.path;

    SessionLoadResult result;
    result.settings = std::move(manifest.settings);
    for (const SessionManifestSource& ms_src : manifest.sources) {
        SessionLoadSource src;
        src.slot = ms_src.slot;
        src.overview_bins = ms_src.overview_bins;
        src.audio_original_name = ms_src.audio_original_name;

        auto audio = inside(folder, ms_src.audio_filename);
        if (!audio) return std::move(audio).take_error();
        if (auto r = extract(zip, ms_src.audio_filename, *audio, limits.audio, kAudioKind, "Missing audio",
                             "Failed to write audio", "Failed to extract audio");
            !r)
            return std::move(r).take_error();
        src.path = to_utf8_lossy(*audio);

        auto analysis_text = read_entry(zip, budget, ms_src.analysis_filename, limits.analysis, kAnalysisKind,
                                        "Missing analysis", "Failed to read analysis");
        if (!analysis_text) return std::move(analysis_text).take_error();
        auto analysis = analysis_from_text(*analysis_text);
        if (!analysis) return std::move(analysis).take_error();
        src.analysis = std::move(analysis).value();

        auto overview_path = inside(folder, ms_src.overview_filename);
        if (!overview_path) return std::move(overview_path).take_error();
        // extract does not touch the budget, but the overview is read back into memory below, so
        // it is charged here. An absent entry is passed over because extract then reports it as
        // missing.
        if (auto size = zip.entry_size(ms_src.overview_filename)) {
            if (auto refused = budget.take(ms_src.overview_filename, *size, limits.overview, kOverviewKind))
                return core::err("Failed to extract overview: " + *refused);
        }
        if (auto r = extract(zip, ms_src.overview_filename, *overview_path, limits.overview, kOverviewKind,
                             "Missing overview", "Failed to write overview", "Failed to extract overview");
            !r)
            return std::move(r).take_error();
        auto overview = read_to_vec(*overview_path);
        if (!overview) return std::move(overview).take_error();
        if (overview->size() % 4 != 0) return core::err("Overview data length is not aligned to 4 bytes.");
        src.overview.resize(overview->size() / 4);
        const auto* bytes = reinterpret_cast<const unsigned char*>(overview->data());
        for (std::size_t k = 0; k < src.overview.size(); ++k) {
            // Builds each float from little-endian bytes whatever the host's byte order: 00 00 80
            // 3F gives 0x3F800000, which is 1.0. Reading through unsigned char keeps bytes above
            // 7F from being sign-extended.
            const uint32_t bits = uint32_t(bytes[4 * k]) | (uint32_t(bytes[4 * k + 1]) << 8) |
                                  (uint32_t(bytes[4 * k + 2]) << 16) | (uint32_t(bytes[4 * k + 3]) << 24);
            src.overview[k] = std::bit_cast<float>(bits);
            // The result carries it as a JSON number, which a NaN or an infinity cannot be.
            if (!std::isfinite(src.overview[k]))
                return core::err("Overview data holds a value that is not a finite number: " +
                                 ms_src.overview_filename);
        }

        if (ms_src.waveform_thumbnail_filename) {
            auto thumb = read_entry(zip, budget, *ms_src.waveform_thumbnail_filename, limits.image, kPictureKind,
                                    "Missing thumbnail", "Failed to read thumbnail");
            if (!thumb) return std::move(thumb).take_error();
            src.waveform_thumbnail = bytes_to_svg_data_url(*thumb);
        }
        result.sources.push_back(std::move(src));
    }

    const SessionManifestWindow& window = manifest.window;
    if (window.window_table_filename) {
        auto target = inside(folder, *window.window_table_filename);
        if (!target) return std::move(target).take_error();
        if (auto r = extract(zip, *window.window_table_filename, *target, limits.window_file, kWindowFileKind,
                             "Missing window table", "Failed to write window table", "Failed to extract window table");
            !r)
            return std::move(r).take_error();
        result.window_table_path = to_utf8_lossy(*target);
        // Runs only once the file is complete and closed, and an empty function is skipped.
        if (install_window_table) install_window_table(*result.window_table_path);
    }
    if (window.window_thumbnail_filename) {
        auto thumb = read_entry(zip, budget, *window.window_thumbnail_filename, limits.image, kPictureKind,
                                "Missing window thumbnail", "Failed to read window thumbnail");
        if (!thumb) return std::move(thumb).take_error();
        result.window_thumbnail = bytes_to_svg_data_url(*thumb);
    }
    // Each frame is charged separately to the shared budget, so a long list of frames ends in a
    // refusal once the total is used up.
    for (const std::string& frame_name : window.window_plot_frames) {
        auto frame = read_entry(zip, budget, frame_name, limits.plot_frame, kPlotFrameKind, "Missing window frame",
                                "Failed to read window frame");
        if (!frame) return std::move(frame).take_error();
        result.window_plot_frames.push_back(bytes_to_svg_data_url(*frame));
    }

    for (const SessionManifestThumbnail& thumb : manifest.thumbnails) {
        auto bytes = read_entry(zip, budget, thumb.filename, limits.image, kPictureKind, "Missing thumbnail",
                                "Failed to read thumbnail");
        if (!bytes) return std::move(bytes).take_error();
        result.thumbnails.push_back({thumb.name, bytes_to_named_data_url(thumb.filename, *bytes)});
    }

    for (SessionManifestPostcard& card : manifest.postcards) {
        auto& rt = card.realtime_settings;
        if (rt && rt->window_table_path) {
            const std::string entry = *rt->window_table_path;
            auto target = inside(folder, entry);
            if (!target) return std::move(target).take_error();
            if (auto r =
                    extract(zip, entry, *target, limits.window_file, kWindowFileKind, "Missing postcard window table",
                            "Failed to write postcard window table", "Failed to extract postcard window table");
                !r)
                return std::move(r).take_error();
            // The field held the name inside the archive; the payload must carry the path on disk,
            // so it is replaced after the extraction that needed the name.
            rt->window_table_path = to_utf8_lossy(*target);
        }
        // The cast passes the card on as an rvalue payload, so push_back can move from it instead
        // of copying.
        result.postcards.push_back(static_cast<SessionPostcardPayload&&>(std::move(card)));
    }
    guard.keep = true;
    result.extract_folder = folder;
    return result;
}

} // namespace sessions
