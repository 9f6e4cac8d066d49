#pragma once
// The audio runtime's handle on the recorder. A start raises the recording
// flag, so the render tap pushes from the next frame on, and tells the
// writer where in the ring its take begins; a stop clears the flag and tells
// the writer where the take ends. Takes therefore hold exactly the frames
// rendered between their start and stop, however late the writer handles
// either.
#include "core/result.hpp"
#include "dsp/recorder/command.hpp"
#include "dsp/recorder/shared.hpp"
#include "lib/support/channel.hpp"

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
    RecorderControl(lib::Sender<RecorderCommand> commands, std::shared_ptr<RecorderShared> shared);

    // Raises the recording flag and sends Start; when the send fails the flag
    // is cleared again and the disconnected text returned.
    core::Result<void> start(std::string path, std::uint32_t sample_rate) const;
    // Clears the recording flag and sends Stop.
    core::Result<void> stop() const;

    bool recording() const;

private:
    lib::Sender<RecorderCommand> commands_;
    std::shared_ptr<RecorderShared> shared_;
};

} // namespace dsp::recorder
