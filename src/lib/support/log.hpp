#pragma once
// The logging facade. Loggers are named after the module that writes
// ("sorvel_app_lib::core::audio_runtime"); every logger shares the same
// sinks (standard error, plus a file once one is added) and the level Info.
// Never log from the render callback.
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace lib::log {

inline constexpr std::string_view kTargetRun = "sorvel_app_lib::run";
inline constexpr std::string_view kTargetLib = "sorvel_app_lib";
inline constexpr std::string_view kTargetAudioRuntime = "sorvel_app_lib::core::audio_runtime";
inline constexpr std::string_view kTargetCommandsAudio = "sorvel_app_lib::commands::audio";
inline constexpr std::string_view kTargetCloudScheduler = "sorvel_app_lib::dsp::mixer::cloud_scheduler";
inline constexpr std::string_view kTargetLoopScheduler = "sorvel_app_lib::audio_engine::loop_scheduler";
inline constexpr std::string_view kTargetMidi = "sorvel_app_lib::midi";

// Sets up the shared sinks and makes spdlog's default logger use them, so
// that plain spdlog::info() also goes to standard error. Idempotent; the
// first get() does it too.
void init();

// The logger of `target`, created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds a file sink (appending; parent folders created) to every logger.
// Warnings and errors reach the file at once, other records within a
// second, and everything at a normal exit. Returns false when the file
// cannot be opened.
bool add_file_sink(const std::filesystem::path& file);

// Changes the level of every logger, present and future (default Info).
void set_level(spdlog::level::level_enum level);

} // namespace lib::log
