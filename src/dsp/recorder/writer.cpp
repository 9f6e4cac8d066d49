#include "dsp/recorder/writer.hpp"

#include <chrono>
#include <thread>

namespace dsp::recorder {

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t) { return {}; }

core::Result<std::uint64_t> write_i24_samples(int, std::uint64_t, std::span<const std::int32_t>) {
    return core::err("not yet");
}

core::Result<void> finalize_wav(int, std::uint32_t) { return core::err("not yet"); }

void recorder_thread(lib::Receiver<RecorderCommand> commands, std::shared_ptr<SampleRing>,
                     std::shared_ptr<std::atomic<bool>> recording, EventSender) {
    while (!commands.is_disconnected()) {
        while (commands.try_recv()) recording->store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

} // namespace dsp::recorder
