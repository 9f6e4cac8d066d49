/*
 * Turns a session payload into one ZIP archive in two passes. The first writes nothing: it
 * normalises the settings, picks a name for each entry and measures the entries against the load
 * limits. The second walks the payload in the same order, fills a new file with the entries, puts
 * the manifest last and then moves the file into place. Both passes share one plan whose lists
 * match the payload's by index, so a new kind of entry has to be added to the naming, the name
 * list, the measuring and the writing alike.
 */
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
#include <optional>
#include <unistd.h>
#include <vector>

namespace sessions {
namespace {

// 1 MiB (1,048,576 bytes): the read buffer for streamed files and the largest block of overview
// data handed to the writer at once.
constexpr std::size_t kChunk = 1 << 20;

core::Error zip_write_error(const std::string& text) { return core::err("Zip write error: " + text); }

// Streams the file at `file_path` into a new entry. Only a regular file is
// opened (a named pipe would block the open, a device might never end), and
// the first block is read before the entry starts, so an unreadable file
// fails as a read before anything is written for it.
core::Result<void> store_file(ZipWriter& zip, const std::string& file_path, const std::string& entry) {
    const auto read_fail = [&](const std::string& reason) {
        return core::err("Failed to read " + file_path + ": " + reason);
    };
    // This look at the path comes before the open, because opening is itself the step that could
    // block on a pipe.
    if (auto r = core::check_regular_file(file_path); !r) return read_fail(r.error());
    // Non-blocking in case the file was swapped for a pipe since the check; no effect on a regular file.
    int fd = ::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return read_fail(os_error_text(errno));
    // Closes the descriptor on each return below, including those for read and write errors.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The check is repeated on the open descriptor: the path may lead to another file by now, but
    // the descriptor stays with the one that will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_fail(os_error_text(errno));
    if (std::string reason = core::not_regular_file_reason(st.st_mode); !reason.empty()) return read_fail(reason);

    std::vector<char> buf(kChunk);
    // Returns the bytes now at the front of `buf`, 0 at the end of the file. A block may be
    // shorter than the buffer, so a short one is not taken for the end; a read interrupted by a
    // signal is tried again.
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
    // With full reads, a file of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB, then a 0 that ends the
    // loop. An empty file skips the loop and leaves an entry with no data.
    while (*got > 0) {
        if (auto r = zip.write({buf.data(), *got}); !r) return zip_write_error(r.error());
        got = read_block();
        // The entry is already started here, so the archive is left incomplete; the caller has to
        // give up the save, which it does by returning before the commit.
        if (!got) return std::move(got).take_error();
    }
    return {};
}

// For content already held in memory, written as one block. Callers decode or serialise it first,
// so a failure there starts no entry.
core::Result<void> store_bytes(ZipWriter& zip, const std::string& entry, std::string_view bytes) {
    if (auto r = zip.start_entry(entry); !r) return zip_write_error(r.error());
    if (auto r = zip.write(bytes); !r) return zip_write_error(r.error());
    return {};
}

// Writes each float as its four IEEE bytes, lowest first, whatever the byte order of the machine:
// 1.0 is 0x3F800000 and becomes 00 00 80 3F. An empty overview gives an empty entry.
core::Result<void> store_overview(ZipWriter& zip, const std::string& entry, const std::vector<float>& overview) {
    if (auto r = zip.start_entry(entry); !r) return zip_write_error(r.error());
    std::string block;
    // 262,144 floats fill one block, so 300,000 floats go out as one full block and one of 37,856.
    constexpr std::size_t kFloats = kChunk / 4;
    for (std::size_t k = 0; k < overview.size(); k += kFloats) {
        const std::size_t n = std::min(kFloats, overview.size() - k);
        // The last block may be smaller; without the resize it would carry leftover bytes of the
        // block before it.
        block.resize(n * 4);
        for (std::size_t j = 0; j < n; ++j) {
            uint32_t bits = std::bit_cast<uint32_t>(overview[k + j]);
            for (int b = 0; b < 4; ++b) block[j * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
        }
        if (auto r = zip.write(block); !r) return core::err("Failed to write overview data: " + r.error());
    }
    return {};
}

// Decimal text for entry names: slot 3 gives "analysis/slot3.json".
std::string slot_text(uint8_t slot) { return std::to_string(static_cast<unsigned>(slot)); }

// Milliseconds since 1970; 0 before then (the save reports that clock itself).
uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Cast to unsigned, a negative count would wrap to a huge number and distort the manifest size
    // measured with it.
    if (since_epoch.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Every entry name of the archive, in the order of writing, with the
// manifest that ties them together; what each postcard's window file is.
struct SavePlan {
    SessionManifest manifest;
    // Same length and order as `manifest.postcards`. A set element holds the path on disk and
    // guarantees that the postcard's `realtime_settings` and its `window_table_path`, by then an
    // entry name, are set too; later code dereferences both on that strength.
    std::vector<std::optional<std::string>> postcard_files; // per postcard: the file stored
};

// Builds the plan from the payload without writing. Sources, plot frames, thumbnails and postcards
// are appended one for one, so index k means the same item in payload and manifest. What `claim`
// returns, not the text passed to it, is the name recorded and later written.
SavePlan plan_entries(const SessionSavePayload& payload) {
    SavePlan plan;
    EntryNames names;
    SessionManifest& manifest = plan.manifest;
    for (const SessionSourcePayload& src : payload.sources) {
        const std::string slot = slot_text(src.slot);
        // A source loaded from an archive keeps the name recorded then, not its extracted file's.
        const auto file_name = src.audio_original_name && !src.audio_original_name->empty() ? src.audio_original_name
                                                                                            : path_file_name(src.path);
        const std::string name = file_name ? sanitize_name(*file_name) : "slot" + slot + ".audio";
        // The extension comes from the path even when the name was recorded earlier, and is
        // appended to the whole name. With neither a file name nor an extension, slot 3 asks for
        // "audio/slot3_slot3.audio.audio".
        const std::string ext = path_extension(src.path).value_or("audio");
        SessionManifestSource ms;
        ms.slot = src.slot;
        ms.audio_original_name = name;
        ms.audio_filename = names.claim("audio/slot" + slot + "_" + name + "." + ext);
        ms.analysis_filename = names.claim("analysis/slot" + slot + ".json");
        ms.overview_filename = names.claim("overview/slot" + slot + ".bin");
        // The manifest field is set exactly when the payload has a thumbnail. Measuring and
        // writing test the payload and then dereference the manifest field, so the two conditions
        // must stay the same; the window fields below follow the same rule.
        if (src.waveform_thumbnail)
            ms.waveform_thumbnail_filename = names.claim("thumbnails/slot" + slot + "_waveform.svg");
        ms.overview_bins = src.overview_bins;
        manifest.sources.push_back(std::move(ms));
    }
    const SessionWindowPayload& window = payload.window;
    if (window.window_table_path) {
        const auto file_name = path_file_name(*window.window_table_path);
        manifest.window.window_table_filename =
            names.claim("window/" + (file_name ? sanitize_name(*file_name) : "window_table.wt"));
    }
    if (window.window_thumbnail) manifest.window.window_thumbnail_filename = names.claim("thumbnails/window.svg");
    for (std::size_t k = 0; k < window.window_plot_frames.size(); ++k)
        manifest.window.window_plot_frames.push_back(
            names.claim("thumbnails/window_frame_" + std::to_string(k) + ".svg"));
    // The thumbnail's own name goes into the manifest unchanged; the sanitised form is used just
    // for the entry.
    for (const SessionThumbnailPayload& thumb : payload.thumbnails)
        manifest.thumbnails.push_back({thumb.name, names.claim("thumbnails/" + sanitize_name(thumb.name))});
    for (const SessionPostcardPayload& card : payload.postcards) {
        // The manifest record starts out with the postcard's values, and the path is then
        // rewritten in that record, not in the payload.
        SessionManifestPostcard mp{card};
        std::optional<std::string> stored;
        auto& rt = mp.realtime_settings;
        if (rt && rt->window_table_path) {
            // A copy, not a reference: the field is overwritten with the entry name below, while
            // the disk path is still needed for `stored`.
            const std::string file_path = *rt->window_table_path;
            // Asks whether a size could be obtained, not whether it is above zero. A postcard
            // whose window file is gone is saved without it, whereas a missing audio file or main
            // window table fails the save when it is read.
            if (file_size(file_path)) {
                const std::string id = sanitize_name(card.id);
                const auto file_name = path_file_name(file_path);
                const std::string name = file_name ? sanitize_name(*file_name) : "postcard-" + id + "-window.wt";
                rt->window_table_path = names.claim("postcards/" + id + "/window/" + name);
                stored = file_path;
            } else {
                // A path that names no entry would make the archive unloadable.
                rt->window_table_path.reset();
            }
        }
        // Both lists grow once per postcard, even when no file is stored, which keeps their
        // indexes in step.
        manifest.postcards.push_back(std::move(mp));
        plan.postcard_files.push_back(std::move(stored));
    }
    manifest.version = 1;
    manifest.settings = payload.settings;
    return plan;
}

// Lists the names in writing order so the size of the central directory can be worked out
// beforehand. A name left out here would make that size too small and let an oversized directory
// past the check.
std::vector<std::string> entry_names(const SessionManifest& m) {
    std::vector<std::string> out;
    for (const SessionManifestSource& src : m.sources) {
        out.push_back(src.audio_filename);
        out.push_back(src.analysis_filename);
        out.push_back(src.overview_filename);
        if (src.waveform_thumbnail_filename) out.push_back(*src.waveform_thumbnail_filename);
    }
    if (m.window.window_table_filename) out.push_back(*m.window.window_table_filename);
    if (m.window.window_thumbnail_filename) out.push_back(*m.window.window_thumbnail_filename);
    for (const std::string& f : m.window.window_plot_frames) out.push_back(f);
    for (const SessionManifestThumbnail& t : m.thumbnails) out.push_back(t.filename);
    for (const SessionManifestPostcard& card : m.postcards)
        if (card.realtime_settings && card.realtime_settings->window_table_path)
            out.push_back(*card.realtime_settings->window_table_path);
    out.push_back("manifest.json");
    return out;
}

// Bytes a data URL stands for; 0 when it does not decode (the save then
// fails on it in its turn).
uint64_t data_url_size(const std::string& text) {
    auto bytes = data_url_to_bytes(text);
    return bytes ? bytes->size() : 0;
}

// What a load of the planned archive would refuse, with the load's words, in
// the order the load checks: the central directory, the manifest, then each
// entry as the load meets it. Files that cannot be looked at now fail later,
// when they are read.
std::optional<std::string> refused_by_load(const SessionSavePayload& payload, const SavePlan& plan,
                                           const LoadLimits& limits) {
    const SessionManifest& m = plan.manifest;
    if (const uint64_t cd = central_directory_bytes(entry_names(m)); cd > limits.central_directory)
        return central_directory_too_large(cd, limits.central_directory);
    // Entries measured as in-memory data all go through this one budget, in addition to having a
    // limit of their own. Audio and window files are compared with their own limit alone, through
    // `extracted` below.
    MemoryBudget budget(limits.in_memory_total);
    // Stamped now: the time written later has as many digits (until 2286).
    SessionManifest timed = m;
    timed.created_at_ms = now_ms();
    // Uses the same pretty printer as the final write; the compact form would come out smaller
    // than what is stored.
    if (auto r = budget.take("manifest.json", core::json::to_json_pretty(timed).size(), limits.manifest, kManifestKind))
        return r;
    const auto extracted = [](const std::string& name, const std::string& path, uint64_t limit,
                              const char* kind) -> std::optional<std::string> {
        auto size = file_size(path);
        // A file exactly at the limit passes; one byte more is refused.
        if (size && *size > limit) return entry_too_large(name, *size, limit, kind);
        return std::nullopt;
    };
    for (std::size_t k = 0; k < payload.sources.size(); ++k) {
        const SessionSourcePayload& src = payload.sources[k];
        const SessionManifestSource& ms = m.sources[k];
        if (auto r = extracted(ms.audio_filename, src.path, limits.audio, kAudioKind)) return r;
        // Serialised here just for its length and again when written. Both places must use the
        // same compact form, or the measured size would not be the stored one.
        const uint64_t analysis = core::json::to_json(src.analysis).size();
        if (auto r = budget.take(ms.analysis_filename, analysis, limits.analysis, kAnalysisKind)) return r;
        // Four bytes per float, as `store_overview` writes them: 1,000 floats count as 4,000
        // bytes. The 64-bit factor keeps the product from wrapping where `size_t` is narrower.
        const uint64_t overview = uint64_t{4} * src.overview.size();
        if (auto r = budget.take(ms.overview_filename, overview, limits.overview, kOverviewKind)) return r;
        if (src.waveform_thumbnail) {
            if (auto r = budget.take(*ms.waveform_thumbnail_filename, data_url_size(*src.waveform_thumbnail),
                                     limits.image, kPictureKind))
                return r;
        }
    }
    const SessionWindowPayload& window = payload.window;
    if (window.window_table_path) {
        if (auto r = extracted(*m.window.window_table_filename, *window.window_table_path, limits.window_file,
                               kWindowFileKind))
            return r;
    }
    if (window.window_thumbnail) {
        if (auto r = budget.take(*m.window.window_thumbnail_filename, data_url_size(*window.window_thumbnail),
                                 limits.image, kPictureKind))
            return r;
    }
    for (std::size_t k = 0; k < window.window_plot_frames.size(); ++k) {
        if (auto r = budget.take(m.window.window_plot_frames[k], data_url_size(window.window_plot_frames[k]),
                                 limits.plot_frame, kPlotFrameKind))
            return r;
    }
    for (std::size_t k = 0; k < payload.thumbnails.size(); ++k) {
        if (auto r = budget.take(m.thumbnails[k].filename, data_url_size(payload.thumbnails[k].data_url), limits.image,
                                 kPictureKind))
            return r;
    }
    for (std::size_t k = 0; k < plan.postcard_files.size(); ++k) {
        // Nothing was planned for this postcard, and its `realtime_settings` may be unset, so the
        // dereference below must not be reached.
        if (!plan.postcard_files[k]) continue;
        if (auto r = extracted(*m.postcards[k].realtime_settings->window_table_path, *plan.postcard_files[k],
                               limits.window_file, kWindowFileKind))
            return r;
    }
    return std::nullopt;
}

} // namespace

// Takes the payload by value because the settings are changed in place; the caller's copy stays as
// it was.
core::Result<void> save_session(const std::string& path, SessionSavePayload payload, const SaveOptions& options) {
    // Comes first so that the finite check, the measured manifest and the written manifest all see
    // the same settings.
    normalize_settings(payload.settings);
    // A float that is not finite is written as null, which no reader takes back.
    if (auto bad = first_non_finite(payload))
        return core::err("Cannot save session: " + *bad + " is not a finite number.");

    // A target that cannot be written is reported before the costlier work of serialising and
    // decoding the payload to measure it.
    if (auto r = core::check_write_target(path); !r) return r;
    SavePlan plan = plan_entries(payload);
    if (auto refused = refused_by_load(payload, plan, options.limits))
        return core::err("Cannot save session: " + *refused);

    // Created after the checks, so a refused session leaves no new file to clean up. `zip` writes
    // to this file's descriptor and is declared after it, so it is destroyed first.
    auto archive = core::AtomicFile::create(path);
    if (!archive) return core::err("Unable to create " + path + ": " + archive.error());
    ZipWriter zip(archive->fd(), options.max_entry_size);
    SessionManifest& manifest = plan.manifest;

    for (std::size_t k = 0; k < payload.sources.size(); ++k) {
        const SessionSourcePayload& src = payload.sources[k];
        const SessionManifestSource& ms = manifest.sources[k];
        if (auto r = store_file(zip, src.path, ms.audio_filename); !r) return r;
        if (auto r = store_bytes(zip, ms.analysis_filename, core::json::to_json(src.analysis)); !r) return r;
        if (auto r = store_overview(zip, ms.overview_filename, src.overview); !r) return r;
        if (src.waveform_thumbnail) {
            // Decoded before `store_bytes` starts the entry, so a malformed data URL is returned
            // with its own error instead of as a ZIP write error.
            auto bytes = data_url_to_bytes(*src.waveform_thumbnail);
            if (!bytes) return std::move(bytes).take_error();
            if (auto r = store_bytes(zip, *ms.waveform_thumbnail_filename, *bytes); !r) return r;
        }
    }

    const SessionWindowPayload& window = payload.window;
    if (window.window_table_path) {
        if (auto r = store_file(zip, *window.window_table_path, *manifest.window.window_table_filename); !r) return r;
    }
    if (window.window_thumbnail) {
        auto bytes = data_url_to_bytes(*window.window_thumbnail);
        if (!bytes) return std::move(bytes).take_error();
        if (auto r = store_bytes(zip, *manifest.window.window_thumbnail_filename, *bytes); !r) return r;
    }
    for (std::size_t k = 0; k < window.window_plot_frames.size(); ++k) {
        auto bytes = data_url_to_bytes(window.window_plot_frames[k]);
        if (!bytes) return std::move(bytes).take_error();
        if (auto r = store_bytes(zip, manifest.window.window_plot_frames[k], *bytes); !r) return r;
    }
    for (std::size_t k = 0; k < payload.thumbnails.size(); ++k) {
        auto bytes = data_url_to_bytes(payload.thumbnails[k].data_url);
        if (!bytes) return std::move(bytes).take_error();
        if (auto r = store_bytes(zip, manifest.thumbnails[k].filename, *bytes); !r) return r;
    }
    for (std::size_t k = 0; k < plan.postcard_files.size(); ++k) {
        if (!plan.postcard_files[k]) continue;
        // The manifest holds the name inside the archive, the plan the file on disk to read from.
        const std::string& entry = *manifest.postcards[k].realtime_settings->window_table_path;
        if (auto r = store_file(zip, *plan.postcard_files[k], entry); !r) return r;
    }

    // The clock is read once the other entries are written, and a time before 1970 fails the save
    // here. While measuring, the same clock merely counted as 0.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return core::err("Time error: second time provided was later than self");
    manifest.created_at_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    // Must follow the line that sets `created_at_ms`, or the stored manifest would lack the time
    // of the save.
    const std::string manifest_text = core::json::to_json_pretty(manifest);

    if (auto r = zip.start_entry("manifest.json"); !r) return zip_write_error(r.error());
    if (auto r = zip.write(manifest_text); !r) return zip_write_error(r.error());
    // The archive has to be finished before the commit, since the commit puts the file at `path`;
    // the other way round, a failed finish would already have replaced the earlier archive.
    if (auto r = zip.finish(); !r) return core::err("Zip finish error: " + r.error());
    if (auto r = archive->commit(); !r) return core::err("Zip finish error: " + r.error());
    return {};
}

} // namespace sessions
