#include "platform/audio/audio_host.hpp"

namespace platform::audio {

namespace {

class QueryProbe final : public OutputRateProbe {
public:
    explicit QueryProbe(AudioHost& host) : host_(host) {}
    std::optional<std::uint32_t> read() override {
        auto device = host_.default_output_device();
        if (!device) return std::nullopt;
        auto config = device->default_output_config();
        if (!config) return std::nullopt;
        return config->sample_rate;
    }

private:
    AudioHost& host_;
};

} // namespace

std::unique_ptr<OutputRateProbe> AudioHost::rate_probe() { return std::make_unique<QueryProbe>(*this); }

std::shared_ptr<void> AudioHost::watch_returns(std::function<void()>) { return nullptr; }

const char* format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return "i16";
        case SampleFormat::U16: return "u16";
        case SampleFormat::I32: return "i32";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
    }
    return "unknown";
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::F32: return 4;
        case SampleFormat::F64: return 8;
    }
    return 4;
}

} // namespace platform::audio
