#include "platform/audio/null_host.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {

namespace {

class NullStream final : public OutputStream {
public:
    NullStream(StreamConfig config, SampleFormat format, RenderCallback render, std::uint32_t default_frames)
        : config_(config),
          format_(format),
          render_(std::move(render)),
          frames_(config.buffer_frames.value_or(default_frames)),
          buffer_(static_cast<std::size_t>(frames_) * config.channels * sample_bytes(format)) {
        thread_ = std::thread([this] { run(); });
    }

    ~NullStream() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Result<void> play() override {
        {
            std::lock_guard lock(mutex_);
            playing_ = true;
        }
        wake_.notify_all();
        return {};
    }

    Result<void> pause() override {
        std::lock_guard lock(mutex_);
        playing_ = false;
        return {};
    }

private:
    void run() {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
            static_cast<double>(frames_) / std::max<std::uint32_t>(config_.sample_rate, 1)));
        auto next = clock::now();
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!playing_) {
                wake_.wait(lock, [&] { return quit_ || playing_; });
                next = clock::now();
                continue;
            }
            lock.unlock();
            if (render_)
                render_(OutputBuffer{buffer_.data(), static_cast<std::size_t>(frames_) * config_.channels, format_});
            next += period;
            lock.lock();
            wake_.wait_until(lock, next, [&] { return quit_; });
        }
    }

    StreamConfig config_;
    SampleFormat format_;
    RenderCallback render_;
    std::uint32_t frames_;
    std::vector<unsigned char> buffer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool playing_ = false;
    bool quit_ = false;
    std::thread thread_;
};

class NullDevice final : public OutputDevice {
public:
    explicit NullDevice(NullDeviceConfig config) : config_(config) {}
    std::string name() const override { return "Null Output"; }
    Result<DeviceConfig> default_output_config() const override {
        return DeviceConfig{config_.sample_rate, config_.channels, SampleFormat::F32, std::nullopt};
    }
    Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                              RenderCallback render, ErrorCallback) override {
        if (config.sample_rate == 0 || config.channels == 0) return Error{"invalid stream configuration"};
        std::unique_ptr<OutputStream> s =
            std::make_unique<NullStream>(config, format, std::move(render), config_.buffer_frames);
        return s;
    }

private:
    NullDeviceConfig config_;
};

class NullHost final : public AudioHost {
public:
    explicit NullHost(NullDeviceConfig config) : config_(config) {}
    std::string name() const override { return "Null"; }
    std::unique_ptr<OutputDevice> default_output_device() override { return std::make_unique<NullDevice>(config_); }

private:
    NullDeviceConfig config_;
};

} // namespace

std::unique_ptr<AudioHost> make_null_host(NullDeviceConfig config) { return std::make_unique<NullHost>(config); }

} // namespace platform::audio
