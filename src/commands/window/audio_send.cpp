#include "commands/window/audio_send.hpp"

#include "lib/channel.hpp"

namespace commands::window {

namespace {

// Until the audio command type exists nothing reaches a runtime.
core::Result<void> not_connected() { return core::err(std::string(lib::kClosedChannelError)); }

} // namespace

core::Result<void> send_window_table(globals::WindowTableShare) { return not_connected(); }
core::Result<void> send_window_duration(float) { return not_connected(); }
core::Result<void> send_window_duration_deviation(float) { return not_connected(); }
core::Result<void> send_window_use_segment_duration(bool) { return not_connected(); }
core::Result<void> send_output_attenuation(float) { return not_connected(); }
core::Result<void> send_segment_burn_fades(bool) { return not_connected(); }

} // namespace commands::window
