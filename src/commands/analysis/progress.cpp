/*
 * Carries percentages from a job to the application as events, through a channel drained by a
 * detached thread that runs until receiving yields nothing more.
 */
#include "commands/analysis/progress.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "core/fatal.hpp"
#include "globals/app_handle/app_handle.hpp"

namespace commands::analysis {

void emit_analysis_progress(const globals::AppHandle* app, std::uint8_t percent) {
    // Without an app the percentage is dropped; otherwise 42 goes out as the text "42".
    if (app != nullptr) app->emit(kAnalysisProgressEvent, std::to_string(percent));
}

void analysis_progress_forwarder(std::shared_ptr<globals::AppHandle> app, lib::Receiver<std::uint8_t> progress) {
    while (auto percent = progress.recv()) emit_analysis_progress(app.get(), *percent);
}

lib::Sender<std::uint8_t> start_progress_forwarder(std::shared_ptr<globals::AppHandle> app) {
    auto [sender, receiver] = lib::unbounded<std::uint8_t>();
    // A command-line run waits for the last events before it exits.
    auto token = app ? std::make_shared<globals::AppHandle::TaskToken>(app->track_task()) : nullptr;
    try {
        // The thread outlives this call, so it owns its captures; the token lives until the
        // forwarder ends.
        std::thread([app = std::move(app), receiver = std::move(receiver), token = std::move(token)]() mutable {
            analysis_progress_forwarder(std::move(app), std::move(receiver));
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
    // A structured binding is not moved implicitly on return.
    return std::move(sender);
}

} // namespace commands::analysis
