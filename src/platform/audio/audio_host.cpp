#include "platform/audio/audio_host.hpp"

namespace platform::audio {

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
