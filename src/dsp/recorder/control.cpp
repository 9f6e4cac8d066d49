#include "dsp/recorder/control.hpp"

namespace dsp::recorder {

RecorderControl::RecorderControl(lib::Sender<RecorderCommand> commands, std::shared_ptr<RecorderShared> shared)
    : commands_(std::move(commands)), shared_(std::move(shared)) {}

core::Result<void> RecorderControl::start(std::string path, std::uint32_t sample_rate) const {
    if (!shared_) return core::err(std::string(kDisconnectedError));
    std::lock_guard lock(shared_->lock);
    // The position first: a frame the tap pushes once the flag is up lies at
    // or after it.
    const std::uint64_t at = shared_->pushed();
    const std::uint64_t generation = ++shared_->generation;
    shared_->recording->store(true);
    if (!commands_.send(RecorderCommand::start(std::move(path), sample_rate, generation, at))) {
        shared_->recording->store(false);
        return core::err(std::string(kDisconnectedError));
    }
    return {};
}

core::Result<void> RecorderControl::stop() const {
    if (!shared_) return core::err(std::string(kDisconnectedError));
    std::lock_guard lock(shared_->lock);
    // The flag first: a frame pushed by a render that saw it still set lands
    // before the position (in the take) or after it (dropped by the writer).
    shared_->recording->store(false);
    const std::uint64_t generation = ++shared_->generation;
    if (!commands_.send(RecorderCommand::stop(generation, shared_->pushed())))
        return core::err(std::string(kDisconnectedError));
    return {};
}

bool RecorderControl::recording() const { return shared_ && shared_->recording->load(); }

} // namespace dsp::recorder
