#include "sessions/save.hpp"

#include "core/atomic_file.hpp"
#include "core/regular_file.hpp"
#include "core/write_target.hpp"
#include "sessions/archive_names.hpp"
#include "sessions/files.hpp"

#include <bit>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sessions {
namespace {

constexpr std::size_t kChunk = 1 << 20;

core::Error zip_write_error(const std::string& text) { return core::err("Zip write error: " + text); }

// Streams the file at `file_path` into a new entry. Only a regular file is
// opened (a named pipe would block the open, a device might never end), and
// the first block is read before the entry starts, so an unreadable file
// fails as a read before anything is written for it.
core::Result<void> store_file(ZipWriter& zip, const std::string& file_path, const std::string& entry) {
    const auto read_fail = [&](const std::string& reason) { return core::err("Failed to read " + file_path + ": " + reason); };
    if (auto r = core::check_regular_file(file_path); !r) return read_fail(r.error());
    // Non-blocking in case the file was swapped for a pipe since the check; no effect on a regular file.
    int fd = ::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return read_fail(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return read_fail(os_error_text(errno));
    if (std::string reason = core::not_regular_file_reason(st.st_mode); !reason.empty()) return read_fail(reason);

    std::vector<char> buf(kChunk);
    const auto read_block = [&]() -> core::Result<std::size_t> {
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return read_fail(os_error_text(errno));
        }
    };
    auto got = read_block();
    if (!got) return std::move(got).take_error();
    if (auto r = zip.start_entry(entry); !r) return zip_write_error(r.error());
    while (*got > 0) {
        if (auto r = zip.write({buf.data(), *got}); !r) return zip_write_error(r.error());
        got = read_block();
        if (!got) return std::move(got).take_error();
    }
    return {};
}

core::Result<void> store_bytes(ZipWriter& zip, const std::string& entry, std::string_view bytes) {
    if (auto r = zip.start_entry(entry); !r) return zip_write_error(r.error());
    if (auto r = zip.write(bytes); !r) return zip_write_error(r.error());
    return {};
}

core::Result<void> store_overview(ZipWriter& zip, const std::string& entry, const std::vector<float>& overview) {
    if (auto r = zip.start_entry(entry); !r) return zip_write_error(r.error());
    std::string block;
    constexpr std::size_t kFloats = kChunk / 4;
    for (std::size_t k = 0; k < overview.size(); k += kFloats) {
        const std::size_t n = std::min(kFloats, overview.size() - k);
        block.resize(n * 4);
        for (std::size_t j = 0; j < n; ++j) {
            uint32_t bits = std::bit_cast<uint32_t>(overview[k + j]);
            for (int b = 0; b < 4; ++b) block[j * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
        }
        if (auto r = zip.write(block); !r) return core::err("Failed to write overview data: " + r.error());
    }
    return {};
}

std::string slot_text(uint8_t slot) { return std::to_string(static_cast<unsigned>(slot)); }

} // namespace

core::Result<void> save_session(const std::string& path, SessionSavePayload payload, const SaveOptions& options) {
    normalize_settings(payload.settings);
    // A float that is not finite is written as null, which no reader takes back.
    if (auto bad = first_non_finite(payload)) return core::err("Cannot save session: " + *bad + " is not a finite number.");

    if (auto r = core::check_write_target(path); !r) return r;
    auto archive = core::AtomicFile::create(path);
    if (!archive) return core::err("Unable to create " + path + ": " + archive.error());
    ZipWriter zip(archive->fd(), options.max_entry_size);
    EntryNames names;

    SessionManifest manifest;
    for (const SessionSourcePayload& src : payload.sources) {
        const std::string slot = slot_text(src.slot);
        const auto file_name = path_file_name(src.path);
        const std::string name = file_name ? sanitize_name(*file_name) : "slot" + slot + ".audio";
        const std::string ext = path_extension(src.path).value_or("audio");

        SessionManifestSource ms;
        ms.slot = src.slot;
        ms.audio_original_name = name;
        ms.audio_filename = names.claim("audio/slot" + slot + "_" + name + "." + ext);
        if (auto r = store_file(zip, src.path, ms.audio_filename); !r) return r;

        const std::string analysis = core::json::to_json(src.analysis);
        ms.analysis_filename = names.claim("analysis/slot" + slot + ".json");
        if (auto r = store_bytes(zip, ms.analysis_filename, analysis); !r) return r;

        ms.overview_filename = names.claim("overview/slot" + slot + ".bin");
        if (auto r = store_overview(zip, ms.overview_filename, src.overview); !r) return r;

        if (src.waveform_thumbnail) {
            auto bytes = data_url_to_bytes(*src.waveform_thumbnail);
            if (!bytes) return std::move(bytes).take_error();
            ms.waveform_thumbnail_filename = names.claim("thumbnails/slot" + slot + "_waveform.svg");
            if (auto r = store_bytes(zip, *ms.waveform_thumbnail_filename, *bytes); !r) return r;
        }
        ms.overview_bins = src.overview_bins;
        manifest.sources.push_back(std::move(ms));
    }

    const SessionWindowPayload& window = payload.window;
    if (window.window_table_path) {
        const auto file_name = path_file_name(*window.window_table_path);
        const std::string entry = names.claim("window/" + (file_name ? sanitize_name(*file_name) : "window_table.wt"));
        if (auto r = store_file(zip, *window.window_table_path, entry); !r) return r;
        manifest.window.window_table_filename = entry;
    }
    if (window.window_thumbnail) {
        auto bytes = data_url_to_bytes(*window.window_thumbnail);
        if (!bytes) return std::move(bytes).take_error();
        const std::string entry = names.claim("thumbnails/window.svg");
        if (auto r = store_bytes(zip, entry, *bytes); !r) return r;
        manifest.window.window_thumbnail_filename = entry;
    }
    for (std::size_t k = 0; k < window.window_plot_frames.size(); ++k) {
        auto bytes = data_url_to_bytes(window.window_plot_frames[k]);
        if (!bytes) return std::move(bytes).take_error();
        const std::string entry = names.claim("thumbnails/window_frame_" + std::to_string(k) + ".svg");
        if (auto r = store_bytes(zip, entry, *bytes); !r) return r;
        manifest.window.window_plot_frames.push_back(entry);
    }

    for (const SessionThumbnailPayload& thumb : payload.thumbnails) {
        auto bytes = data_url_to_bytes(thumb.data_url);
        if (!bytes) return std::move(bytes).take_error();
        const std::string entry = names.claim("thumbnails/" + sanitize_name(thumb.name));
        if (auto r = store_bytes(zip, entry, *bytes); !r) return r;
        manifest.thumbnails.push_back({thumb.name, entry});
    }

    for (SessionPostcardPayload& card : payload.postcards) {
        SessionManifestPostcard mp{card};
        auto& rt = mp.realtime_settings;
        if (rt && rt->window_table_path) {
            const std::string file_path = *rt->window_table_path;
            if (file_size(file_path)) {
                const std::string id = sanitize_name(card.id);
                const auto file_name = path_file_name(file_path);
                const std::string name = file_name ? sanitize_name(*file_name) : "postcard-" + id + "-window.wt";
                const std::string entry = names.claim("postcards/" + id + "/window/" + name);
                if (auto r = store_file(zip, file_path, entry); !r) return r;
                rt->window_table_path = entry;
            } else {
                // A path that names no entry would make the archive unloadable.
                rt->window_table_path.reset();
            }
        }
        manifest.postcards.push_back(std::move(mp));
    }

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return core::err("Time error: second time provided was later than self");
    manifest.created_at_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    manifest.version = 1;
    manifest.settings = std::move(payload.settings);
    const std::string manifest_text = core::json::to_json_pretty(manifest);

    if (auto r = zip.start_entry("manifest.json"); !r) return zip_write_error(r.error());
    if (auto r = zip.write(manifest_text); !r) return zip_write_error(r.error());
    if (auto r = zip.finish(); !r) return core::err("Zip finish error: " + r.error());
    if (auto r = archive->commit(); !r) return core::err("Zip finish error: " + r.error());
    return {};
}

} // namespace sessions
