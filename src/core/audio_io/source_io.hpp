#pragma once
// The decoding framework's side of a ByteSource: its I/O callbacks and its
// error texts. Included only by the units that drive the framework.
#include "core/audio_io/byte_source.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace core::audio_io {

inline std::string framework_error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        std::snprintf(buffer, sizeof buffer, "Error number %d occurred", code);
    return buffer;
}

// Bridges a ByteSource to the framework's I/O layer and remembers the first
// read error, so that it is never mistaken for the end of the data.
struct SourceIo {
    std::unique_ptr<ByteSource> source;
    int read_errno = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<SourceIo*>(opaque);
        const std::int64_t n = self->source->read(buffer, static_cast<std::size_t>(size));
        if (n < 0) {
            if (self->read_errno == 0) self->read_errno = static_cast<int>(-n);
            return AVERROR(static_cast<int>(-n));
        }
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<SourceIo*>(opaque);
        if (whence & AVSEEK_SIZE) return self->source->size();
        const std::int64_t pos = self->source->seek(offset, whence & ~AVSEEK_FORCE);
        return pos < 0 ? AVERROR(static_cast<int>(-pos)) : pos;
    }
};

} // namespace core::audio_io
