#include "platform/audio/fake_host.hpp"

#include <algorithm>
#include <mutex>

namespace platform::audio {

struct FakeHost::State {
    std::mutex mutex;
    FakeDeviceScript script;
    std::vector<FakeStream*> streams;
};

namespace {

class FakeDevice final : public OutputDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeHost::State> state) : state_(std::move(state)) {}

    std::string name() const override {
        std::lock_guard lock(state_->mutex);
        return state_->script.name;
    }

    Result<DeviceConfig> default_output_config() const override {
        std::lock_guard lock(state_->mutex);
        if (state_->script.config_error) return Error{*state_->script.config_error};
        return state_->script.config;
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                              RenderCallback render, ErrorCallback error) override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->script.build_error) return Error{*state_->script.build_error};
        }
        std::unique_ptr<OutputStream> stream =
            std::make_unique<FakeStream>(state_, config, format, std::move(render), std::move(error));
        return stream;
    }

private:
    std::shared_ptr<FakeHost::State> state_;
};

} // namespace

FakeHost::FakeHost(FakeDeviceScript script) : state_(std::make_shared<State>()) { state_->script = std::move(script); }

FakeHost::~FakeHost() = default;

FakeDeviceScript& FakeHost::script() { return state_->script; }

std::unique_ptr<OutputDevice> FakeHost::default_output_device() {
    std::lock_guard lock(state_->mutex);
    if (!state_->script.has_device) return nullptr;
    return std::make_unique<FakeDevice>(state_);
}

std::vector<FakeStream*> FakeHost::streams() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams;
}

FakeStream* FakeHost::last_stream() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams.empty() ? nullptr : state_->streams.back();
}

FakeStream::FakeStream(std::shared_ptr<FakeHost::State> host, StreamConfig config, SampleFormat format,
                       RenderCallback render, ErrorCallback error)
    : host_(std::move(host)), config_(config), format_(format), render_(std::move(render)), error_(std::move(error)) {
    std::lock_guard lock(host_->mutex);
    host_->streams.push_back(this);
}

FakeStream::~FakeStream() {
    std::lock_guard lock(host_->mutex);
    auto& list = host_->streams;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Result<void> FakeStream::play() {
    {
        std::lock_guard lock(host_->mutex);
        if (host_->script.play_error) return Error{*host_->script.play_error};
    }
    playing_ = true;
    return {};
}

Result<void> FakeStream::pause() {
    playing_ = false;
    return {};
}

std::vector<unsigned char> FakeStream::pump(std::size_t frames) { return pump_samples(frames * config_.channels); }

std::vector<unsigned char> FakeStream::pump_samples(std::size_t samples) {
    if (!playing_) return {};
    std::vector<unsigned char> bytes(samples * sample_bytes(format_), 0x5A);
    if (render_) render_(OutputBuffer{bytes.data(), samples, format_});
    return bytes;
}

void FakeStream::inject_error(const std::string& message, bool disconnected) {
    if (disconnected) playing_ = false;
    if (error_) error_(StreamError{message, disconnected});
}

} // namespace platform::audio
