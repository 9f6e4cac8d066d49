#pragma once
// Progress of long commands: percentages sent on a progress channel become
// "analysis_progress" events, in the order sent, until the last sender is gone.
#include <cstdint>
#include <memory>

#include "lib/support/channel.hpp"

namespace globals {
class AppHandle;
}

namespace commands::analysis {

inline constexpr const char* kAnalysisProgressEvent = "analysis_progress";

using ProgressSender = lib::Sender<std::uint8_t>;

// Sends one "analysis_progress" event; without an application handle the
// event is dropped, like any failed emit.
void emit_analysis_progress(const globals::AppHandle* app, std::uint8_t percent);

// The forwarder's body: runs until the channel has no sender and is empty.
void analysis_progress_forwarder(std::shared_ptr<globals::AppHandle> app, lib::Receiver<std::uint8_t> progress);

// A fresh progress channel whose forwarder runs on a new detached thread;
// returns the sending end. Stops the program with "failed to spawn thread"
// when no thread can be started.
lib::Sender<std::uint8_t> start_progress_forwarder(std::shared_ptr<globals::AppHandle> app);

} // namespace commands::analysis
