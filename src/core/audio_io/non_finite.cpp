/*
 * Logs one warning per call with a count above 0; the logger is fetched on the first such call and
 * then reused.
 */
#include "core/audio_io/non_finite.hpp"

#include "lib/support/log.hpp"

namespace core::audio_io {

void log_replaced_non_finite(const std::string& path, std::uint64_t replaced) {
    if (replaced == 0) return;
    static const auto logger = lib::log::get("sorvel_app_lib::core::audio_io");
    logger->warn("{}: replaced {} non-finite samples (NaN or infinity) by 0", path, replaced);
}

} // namespace core::audio_io
