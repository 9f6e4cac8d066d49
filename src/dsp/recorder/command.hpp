#pragma once
// What the recorder's controls tell its writer. Each command carries the
// ring position it takes effect at: the samples before it belong to what
// came earlier, the ones from it on to what it begins.
#include <cstdint>
#include <string>

namespace dsp::recorder {

struct RecorderCommand {
    enum class Kind { Start, Stop };

    Kind kind = Kind::Stop;
    std::string path;              // Start
    std::uint32_t sample_rate = 0; // Start
    std::uint64_t generation = 0;  // the command's number (RecorderShared::generation)
    std::uint64_t position = 0;    // ring position (RecorderShared::pushed)

    static RecorderCommand start(std::string path, std::uint32_t sample_rate, std::uint64_t generation,
                                 std::uint64_t position) {
        return {Kind::Start, std::move(path), sample_rate, generation, position};
    }
    static RecorderCommand stop(std::uint64_t generation, std::uint64_t position) {
        return {Kind::Stop, {}, 0, generation, position};
    }
};

} // namespace dsp::recorder
