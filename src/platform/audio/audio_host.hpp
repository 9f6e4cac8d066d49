#pragma once
// The audio device layer: the default output device, its configuration, and
// raw output streams driven by a render callback. Backends: RtAudio
// (rtaudio_host.hpp), a clock without a device (null_host.hpp) and a scripted
// host for tests (fake_host.hpp).
#include "platform/audio/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

enum class SampleFormat { I16, U16, I32, F32, F64 };

const char* format_name(SampleFormat format);
std::size_t sample_bytes(SampleFormat format);

struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// The device's default output configuration.
struct DeviceConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    // Absent when the device does not report one.
    std::optional<BufferSizeRange> buffer_sizes;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    // Absent: the device's default buffer size.
    std::optional<std::uint32_t> buffer_frames;
};

// One device buffer: `samples` interleaved values of `format`.
struct OutputBuffer {
    void* data = nullptr;
    std::size_t samples = 0;
    SampleFormat format = SampleFormat::F32;
};

struct StreamError {
    std::string message;
    // The device went away; the stream has been paused.
    bool disconnected = false;
};

// Runs on the device's real-time thread.
using RenderCallback = std::function<void(OutputBuffer)>;
// Runs on a thread of the device layer, never the real-time one.
using ErrorCallback = std::function<void(const StreamError&)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Streams are built paused.
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::string name() const = 0;
    virtual Result<DeviceConfig> default_output_config() const = 0;
    virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                      RenderCallback render, ErrorCallback error) = 0;
};

// Reads the default output device's rate, for the watcher that reads it
// again whenever the device may have changed.
class OutputRateProbe {
public:
    virtual ~OutputRateProbe() = default;
    // The default device's default sample rate; nullopt when there is no
    // device or its configuration cannot be read.
    virtual std::optional<std::uint32_t> read() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    virtual std::string name() const = 0;
    // Null when there is no output device.
    virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
    // A probe for repeated reads; the host must outlive it. The default one
    // queries the default device on every read; a backend whose query is
    // costly keeps what it can.
    virtual std::unique_ptr<OutputRateProbe> rate_probe();
    // Calls `changed`, on a thread of the device layer, whenever the default
    // output device may have come back changed (a JACK server that answers
    // again), until the returned handle is released. The default: never.
    virtual std::shared_ptr<void> watch_returns(std::function<void()> changed);
};

} // namespace platform::audio
