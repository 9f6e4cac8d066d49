#pragma once
// The audio runtime's handle on the recorder: it raises or clears the
// recording flag and then tells the writer, so the render tap starts or
// stops pushing before the writer hears of it.
#include "core/result.hpp"
#include "dsp/recorder/command.hpp"
#include "lib/channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dsp::recorder {

inline constexpr std::string_view kDisconnectedError = "sending on a disconnected channel";

class RecorderControl {
public:
    // Connected to nothing: start and stop fail with the disconnected text.
    RecorderControl() = default;
    RecorderControl(lib::Sender<RecorderCommand> commands, std::shared_ptr<std::atomic<bool>> recording);

    // Sets the recording flag, then sends Start; the flag stays set when the
    // send fails.
    core::Result<void> start(std::string path, std::uint32_t sample_rate) const;
    // Clears the recording flag, then sends Stop.
    core::Result<void> stop() const;

    bool recording() const;

private:
    lib::Sender<RecorderCommand> commands_;
    std::shared_ptr<std::atomic<bool>> recording_;
};

} // namespace dsp::recorder
