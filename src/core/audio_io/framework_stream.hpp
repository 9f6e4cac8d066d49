#pragma once
// One opened audio stream of the decoding framework (FFmpeg): probing, the
// selected audio track, its decoder and the packet loop. Shared by the full
// decoder and the rough streaming pass so both follow the same rules.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/result.hpp"

namespace core::audio_io {

class FrameworkStream {
public:
    // Probes `source` (content, with `path`'s extension as a hint), takes the
    // best audio track and opens its decoder. Errors: the framework's text,
    // "No default audio track", "Unknown sample rate", or the source's read
    // error. The sample-rate limit is the caller's to check.
    static Result<std::unique_ptr<FrameworkStream>> open(std::unique_ptr<ByteSource> source, const std::string& path);
    ~FrameworkStream();
    FrameworkStream(const FrameworkStream&) = delete;
    FrameworkStream& operator=(const FrameworkStream&) = delete;

    std::uint32_t sample_rate() const;
    // Frame count the container declares for the track; 0 when it declares
    // none (a length guessed from the bit rate does not count).
    std::uint64_t declared_frames() const;
    // The declared frame count, lowered for uncompressed samples to what the
    // source's bytes can hold: the room worth reserving up front.
    std::uint64_t frames_to_reserve() const;
    // The path given to open (for log lines).
    const std::string& path() const;
    // The source's file as open found it, and as it is now.
    const FileStamp& opened_stamp() const;
    FileStamp current_stamp() const;
    // Whether the source's file changed since open (changed_while_read).
    bool source_changed() const;

    // One decoded block as interleaved 32-bit floats: `frames` x `channels`
    // values. `channels` is at least 1.
    using BlockFn = std::function<void(const float* samples, std::size_t frames, int channels)>;

    // Decodes every packet of the selected track. Damaged packets are skipped;
    // the end of the data ends the stream successfully; a read error of the
    // source or any other framework error fails with its text.
    Result<void> decode_all(const BlockFn& on_block);
    // Called from `on_block`: decode_all ends after this block, successfully,
    // without reading further.
    void stop();

    struct Impl;

private:
    explicit FrameworkStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace core::audio_io
