#include "lib/support/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lib::log {

namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";
// Records below this level reach a file within kFlushInterval; these and
// above at once.
constexpr auto kFlushAt = spdlog::level::warn;
constexpr auto kFlushInterval = std::chrono::seconds(1);

struct Registry {
    Registry() {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_pattern(kPattern);
        sinks->add_sink(err);
        auto fallback = std::make_shared<spdlog::logger>(std::string(kTargetLib), sinks);
        fallback->set_level(level);
        fallback->flush_on(kFlushAt);
        loggers.emplace(std::string(kTargetLib), fallback);
        spdlog::set_default_logger(fallback);
    }
    std::mutex mutex;
    // One fan-out sink shared by every logger, so a sink added later reaches
    // loggers that already exist without touching their sink lists.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

void flush_sinks() { registry().sinks->flush(); }

// Once a file is written: a thread flushing every interval. An exit flushes
// on its own (the standard streams at exit(), fast_exit the loggers).
void start_flushing() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(kFlushInterval);
                flush_sinks();
            }
        }).detach();
    });
}

} // namespace

void init() { (void)registry(); }

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
    logger->set_level(r.level);
    logger->flush_on(kFlushAt);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

bool add_file_sink(const std::filesystem::path& file) {
    spdlog::sink_ptr sink;
    try {
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string());
    } catch (const std::exception&) {
        return false;
    }
    sink->set_pattern(kPattern);
    registry().sinks->add_sink(sink);
    start_flushing();
    return true;
}

void set_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

} // namespace lib::log
