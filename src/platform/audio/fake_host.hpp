#pragma once
// Scripted device layer for tests: a fake default device whose
// configuration, build and start failures are set by the test, and streams
// that render only when the test pumps them, synchronously, on its thread.
#include "platform/audio/audio_host.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace platform::audio {

struct FakeDeviceScript {
    bool has_device = true;
    std::string name = "Fake Output";
    DeviceConfig config{48000, 2, SampleFormat::F32, BufferSizeRange{64, 16384}};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

class FakeStream;

class FakeHost final : public AudioHost {
public:
    explicit FakeHost(FakeDeviceScript script = {});
    ~FakeHost() override;

    // Changes apply to the next device query and stream build.
    FakeDeviceScript& script();

    std::string name() const override { return "Fake"; }
    std::unique_ptr<OutputDevice> default_output_device() override;

    // The streams built on this host that are still alive, oldest first.
    std::vector<FakeStream*> streams() const;
    FakeStream* last_stream() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class FakeStream final : public OutputStream {
public:
    FakeStream(std::shared_ptr<FakeHost::State> host, StreamConfig config, SampleFormat format, RenderCallback render,
               ErrorCallback error);
    ~FakeStream() override;

    Result<void> play() override;
    Result<void> pause() override;
    bool playing() const { return playing_; }

    const StreamConfig& config() const { return config_; }
    SampleFormat format() const { return format_; }

    // Renders one device buffer of `frames` frames when playing (none when
    // paused: the result is empty). The buffer is filled with 0x5A bytes
    // first, so untouched samples can be told apart.
    std::vector<unsigned char> pump(std::size_t frames);
    // The same with a raw count of interleaved samples.
    std::vector<unsigned char> pump_samples(std::size_t samples);

    template <class T>
    std::vector<T> pump_as(std::size_t frames) {
        return as<T>(pump(frames));
    }
    template <class T>
    static std::vector<T> as(const std::vector<unsigned char>& bytes) {
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }

    // Delivers an error to the error callback on the calling thread; a
    // disconnection pauses the stream first.
    void inject_error(const std::string& message, bool disconnected = false);

    // The render callback, for tests that drive it with their own buffers.
    const RenderCallback& render_callback() const { return render_; }

private:
    std::shared_ptr<FakeHost::State> host_;
    StreamConfig config_;
    SampleFormat format_;
    RenderCallback render_;
    ErrorCallback error_;
    bool playing_ = false;
};

} // namespace platform::audio
