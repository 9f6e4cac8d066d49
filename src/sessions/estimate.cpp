/*
 * Estimates an archive's size by adding its content into two sums, one weighted as compressible
 * and one as nearly incompressible, plus a fixed allowance. Files are measured by metadata, data
 * URLs by their decoded length, and analyses and settings by their JSON text. An unreadable source
 * or window table, or a bad window or named thumbnail, fails the whole call; a bad waveform
 * thumbnail or an unreadable postcard table merely goes uncounted.
 */
#include "sessions/estimate.hpp"

#include "sessions/archive_names.hpp"
#include "sessions/files.hpp"

#include <cmath>
#include <limits>

namespace sessions {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Comparing with kMax - b keeps the test itself from wrapping round.
uint64_t add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t mul4(uint64_t n) { return n > kMax / 4 ? kMax : n * 4; }

} // namespace

core::Result<uint64_t> estimate_archive_size(SessionSavePayload payload) {
    // Works on this function's own copy, since the payload is taken by value; the settings are
    // measured further down in this normalised form.
    normalize_settings(payload.settings);

    uint64_t audio = 0, analysis = 0, overviews = 0, waveforms = 0;
    for (const SessionSourcePayload& src : payload.sources) {
        auto size = file_size(src.path);
        if (!size) return core::err("Unable to read source metadata '" + src.path + "': " + size.error());
        audio = add(audio, *size);
    }
    for (const SessionSourcePayload& src : payload.sources)
        analysis = add(analysis, core::json::to_json(src.analysis).size());
    // Counted at four bytes an element, without serialising them.
    for (const SessionSourcePayload& src : payload.sources) overviews = add(overviews, mul4(src.overview.size()));
    for (const SessionSourcePayload& src : payload.sources) {
        if (!src.waveform_thumbnail) continue;
        auto bytes = data_url_to_bytes(*src.waveform_thumbnail);
        // A thumbnail that does not decode adds nothing and raises no error, unlike the window
        // images below.
        if (bytes) waveforms = add(waveforms, bytes->size());
    }

    uint64_t window = 0;
    const SessionWindowPayload& w = payload.window;
    if (w.window_table_path) {
        auto size = file_size(*w.window_table_path);
        if (!size) return core::err("Unable to read window metadata '" + *w.window_table_path + "': " + size.error());
        window = add(window, *size);
    }
    if (w.window_thumbnail) {
        auto bytes = data_url_to_bytes(*w.window_thumbnail);
        // The decoding error is passed on as it is, without saying which image caused it.
        if (!bytes) return std::move(bytes).take_error();
        window = add(window, bytes->size());
    }
    for (const std::string& frame : w.window_plot_frames) {
        auto bytes = data_url_to_bytes(frame);
        if (!bytes) return std::move(bytes).take_error();
        window = add(window, bytes->size());
    }

    uint64_t postcard_windows = 0;
    for (const SessionPostcardPayload& card : payload.postcards) {
        if (!card.realtime_settings || !card.realtime_settings->window_table_path) continue;
        // A table whose size cannot be read is skipped, whereas the session's own window table
        // above is required.
        if (auto size = file_size(*card.realtime_settings->window_table_path))
            postcard_windows = add(postcard_windows, *size);
    }

    uint64_t named = 0;
    for (const SessionThumbnailPayload& thumb : payload.thumbnails) {
        auto bytes = data_url_to_bytes(thumb.data_url);
        if (!bytes) return std::move(bytes).take_error();
        named = add(named, bytes->size());
    }
    // Half goes into each sum, so these bytes weigh (0.58 + 0.92) / 2 = 0.75 on average. An odd
    // byte is dropped: 5 counts as 2 and 2.
    const uint64_t half_named = named / 2;

    // Writing the settings cannot fail here; 12288 would stand in if it could.
    const uint64_t settings = add(core::json::to_json(payload.settings).size(), 8192);

    const uint64_t incompressible = add(add(audio, overviews), half_named);
    const uint64_t compressible =
        add(add(add(add(add(analysis, waveforms), window), postcard_windows), half_named), settings);
    // With 10000 compressible and 100000 incompressible bytes this gives 5800 + 92000 + 32768 =
    // 130568. The sums are converted to double first, so adding them cannot wrap.
    const double estimate =
        std::ceil(static_cast<double>(compressible) * 0.58 + static_cast<double>(incompressible) * 0.92 + 32768.0);
    if (!(estimate > 0.0)) return uint64_t{0};
    // As a double this literal rounds to 2^64, and converting a value that large to uint64_t would
    // be undefined. Two saturated sums do reach it, at about 1.5 times 2^64.
    if (estimate >= 18446744073709551615.0) return kMax;
    return static_cast<uint64_t>(estimate);
}

} // namespace sessions
