#include "dsp/recorder/control.hpp"

namespace dsp::recorder {

RecorderControl::RecorderControl(lib::Sender<RecorderCommand> commands, std::shared_ptr<std::atomic<bool>> recording)
    : commands_(std::move(commands)), recording_(std::move(recording)) {}

core::Result<void> RecorderControl::start(std::string path, std::uint32_t sample_rate) const {
    if (recording_) recording_->store(true);
    if (!commands_.send(RecorderCommand::start(std::move(path), sample_rate)))
        return core::err(std::string(kDisconnectedError));
    return {};
}

core::Result<void> RecorderControl::stop() const {
    if (recording_) recording_->store(false);
    if (!commands_.send(RecorderCommand::stop())) return core::err(std::string(kDisconnectedError));
    return {};
}

bool RecorderControl::recording() const { return recording_ && recording_->load(); }

} // namespace dsp::recorder
