#include "commands/analysis/progress.hpp"

#include "globals/statics.hpp"

#include <string>
#include <system_error>
#include <thread>

namespace commands::analysis {

void emit_progress(const globals::AppHandle& app, std::uint8_t percent) {
    (void)app.emit(kProgressEvent, std::to_string(percent));
}

void analysis_progress_forwarder(std::shared_ptr<globals::AppHandle> app, ProgressReceiver rx) {
    while (auto value = rx.recv()) emit_progress(*app, *value);
}

ProgressSender start_progress_forwarder(std::shared_ptr<globals::AppHandle> app) {
    auto [tx, rx] = lib::unbounded<std::uint8_t>();
    auto token = app->track_task();
    try {
        std::thread([app, rx = std::move(rx), token = std::move(token)]() mutable {
            analysis_progress_forwarder(std::move(app), std::move(rx));
        }).detach();
    } catch (const std::system_error&) {
        globals::statics::fatal("failed to spawn thread");
    }
    return std::move(tx);
}

} // namespace commands::analysis
