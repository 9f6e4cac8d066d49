/*
 * Sends log records to standard error and, when a state folder can be made and a file opened in
 * it, to that file too. The first init() builds the sinks and two loggers that share them; later
 * calls return the path it stored.
 */
#include "platform/logging/logging.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace platform::logging {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. With XDG_STATE_HOME="" and HOME=/home/u the result is
// /home/u/.local/state/tarvix; an empty path means there is no place for a file.
fs::path state_folder() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return fs::path(xdg) / "tarvix";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "state" / "tarvix";
    return {};
}

} // namespace

std::string init() {
    static std::once_flag once;
    static std::string file;
    std::call_once(once, [] {
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
        const fs::path folder = state_folder();
        std::error_code ec;
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (!folder.empty() && !ec) {
            try {
                const fs::path path = folder / "tarvix.log";
                // False appends to an existing log instead of truncating it. `file` is set only
                // after this constructor succeeds, so a failed open leaves it empty.
                sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false));
                file = path.string();
            } catch (const spdlog::spdlog_ex&) {
            }
        }
        auto logger = std::make_shared<spdlog::logger>("sorvel_app_lib", sinks.begin(), sinks.end());
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        spdlog::set_default_logger(logger);
        auto webview = std::make_shared<spdlog::logger>("webview", sinks.begin(), sinks.end());
        webview->set_level(spdlog::level::info);
        webview->flush_on(spdlog::level::info);
        spdlog::register_logger(webview);
    });
    return file;
}

} // namespace platform::logging
