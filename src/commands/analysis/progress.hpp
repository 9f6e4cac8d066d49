#pragma once
// Progress of long commands: a channel of percentages per run and a detached
// forwarder thread that turns each value into an "analysis_progress" event.
#include "globals/app_handle.hpp"
#include "lib/channel.hpp"

#include <cstdint>
#include <memory>

namespace commands::analysis {

inline constexpr const char* kProgressEvent = "analysis_progress";

using ProgressSender = lib::Sender<std::uint8_t>;
using ProgressReceiver = lib::Receiver<std::uint8_t>;

// Emits one "analysis_progress" event; a failure to emit is ignored.
void emit_progress(const globals::AppHandle& app, std::uint8_t percent);

// Forwards every value in order until the last sender is gone.
void analysis_progress_forwarder(std::shared_ptr<globals::AppHandle> app, ProgressReceiver rx);

// A fresh channel whose values reach the interface through a new detached
// forwarder thread; the thread ends once the returned sender (and every copy)
// is released. Stops the program with "failed to spawn thread" when no thread
// can be started.
ProgressSender start_progress_forwarder(std::shared_ptr<globals::AppHandle> app);

} // namespace commands::analysis
