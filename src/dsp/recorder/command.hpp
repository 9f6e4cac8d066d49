#pragma once
// What the recorder's controls tell its writer.
#include <cstdint>
#include <string>

namespace dsp::recorder {

struct RecorderCommand {
    enum class Kind { Start, Stop };

    Kind kind = Kind::Stop;
    std::string path;               // Start
    std::uint32_t sample_rate = 0;  // Start

    static RecorderCommand start(std::string path, std::uint32_t sample_rate) {
        return {Kind::Start, std::move(path), sample_rate};
    }
    static RecorderCommand stop() { return {}; }
};

} // namespace dsp::recorder
