/*
 * Finds the channel count of a window file with the FFmpeg libraries, reading through the
 * program's own byte source. The source is wrapped in a custom AVIOContext, libavformat detects
 * the container, and the best audio stream is picked. A count in the stream's parameters is
 * returned at once; otherwise packets are decoded until one block gives it. The contexts, packet
 * and frame hang on a Probe, whose destructor frees them on every early return.
 */
#include "commands/window/audio_probe.hpp"

#include "core/audio_io/source_io.hpp"
#include "core/audio_io/framework_library.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace commands::window {

namespace {

constexpr int kReadBufferSize = 64 * 1024;

// The framework reads through our byte source, so a named pipe or a device
// is refused by the source before anything blocks.
struct Probe {
    // Handed to libavformat by address for its read and seek calls, so a Probe must stay where it
    // is once its AVIOContext exists. As a member it outlives the destructor body, which closes
    // its readers.
    core::audio_io::SourceIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    // The format context goes before the I/O context it reads through. With a custom pb,
    // avformat_close_input leaves that context alone, so it is freed here. The buffer is taken
    // from avio->buffer because libavformat may have replaced the one first allocated. The other
    // free calls accept null, so a half-built Probe can be destroyed.
    ~Probe() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }

    // An errno recorded while reading is preferred to the framework's code, since it names the
    // cause more closely.
    std::string error_text(int code) const {
        return io.read_errno != 0 ? core::audio_io::os_error_text(io.read_errno)
                                  : core::audio_io::framework_error_text(code);
    }
};

const char* kNoTrack = "No default audio track found in window file.";
const char* kNoChannelCount = "Unable to determine channel count for window file.";

// The channel count of the first block that decodes; damaged packets are
// skipped.
core::Result<int> channels_by_decoding(Probe& p, AVStream* stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return core::err(core::audio_io::framework_error_text(AVERROR_DECODER_NOT_FOUND));
    p.codec = avcodec_alloc_context3(decoder);
    if (!p.codec) return core::err(core::audio_io::framework_error_text(AVERROR(ENOMEM)));
    int r = avcodec_parameters_to_context(p.codec, stream->codecpar);
    if (r >= 0) r = avcodec_open2(p.codec, decoder, nullptr);
    if (r < 0) return core::err(core::audio_io::framework_error_text(r));
    p.packet = av_packet_alloc();
    p.frame = av_frame_alloc();
    if (!p.packet || !p.frame) return core::err(core::audio_io::framework_error_text(AVERROR(ENOMEM)));
    for (;;) {
        r = av_read_frame(p.format, p.packet);
        // The end of the file and a failed read both mean that no block gave a count. read_errno
        // is tested first, so a read error counts whatever code came back with it.
        if (p.io.read_errno != 0 || r == AVERROR_EOF || r == AVERROR(EIO)) return core::err(kNoChannelCount);
        if (r == AVERROR(EAGAIN) || r == AVERROR_INVALIDDATA) continue;
        if (r < 0) return core::err(core::audio_io::framework_error_text(r));
        if (p.packet->stream_index != stream->index) {
            av_packet_unref(p.packet);
            continue;
        }
        r = avcodec_send_packet(p.codec, p.packet);
        av_packet_unref(p.packet);
        if (r == AVERROR_INVALIDDATA) continue;
        if (r < 0 && r != AVERROR(EAGAIN)) return core::err(p.error_text(r));
        r = avcodec_receive_frame(p.codec, p.frame);
        // EAGAIN means the decoder needs more input before it can give a frame, so one packet need
        // not yield a block.
        if (r == AVERROR(EAGAIN) || r == AVERROR_INVALIDDATA) continue;
        if (r == AVERROR_EOF) return core::err(kNoChannelCount);
        if (r < 0) return core::err(p.error_text(r));
        const int channels = p.frame->ch_layout.nb_channels;
        av_frame_unref(p.frame);
        return channels;
    }
}

} // namespace

core::Result<WindowAudioProbe> probe_window_audio(const std::string& path) {
    if (std::string why; !core::audio_io::framework_loaded(&why))
        return core::err(core::audio_io::framework_missing_text(why));
    av_log_set_level(AV_LOG_QUIET);
    auto source = core::audio_io::open_file_source(path);
    if (!source) return core::err(source.error());
    Probe p;
    p.io.source = std::move(source).value();

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return core::err(core::audio_io::framework_error_text(AVERROR(ENOMEM)));
    p.avio = avio_alloc_context(buffer, kReadBufferSize, 0, &p.io, &core::audio_io::SourceIo::read, nullptr,
                                &core::audio_io::SourceIo::seek);
    if (!p.avio) {
        av_free(buffer);
        return core::err(core::audio_io::framework_error_text(AVERROR(ENOMEM)));
    }
    p.format = avformat_alloc_context();
    if (!p.format) return core::err(core::audio_io::framework_error_text(AVERROR(ENOMEM)));
    // Must be set before avformat_open_input, which would otherwise open the path itself and
    // bypass the byte source.
    p.format->pb = p.avio;
    // The path hints the container by its extension; the content decides.
    int r = avformat_open_input(&p.format, path.c_str(), nullptr, nullptr);
    // On failure avformat_open_input has freed the context and set p.format to null, so the
    // destructor does not free it again.
    if (r < 0) return core::err(p.error_text(r));
    r = avformat_find_stream_info(p.format, nullptr);
    if (r < 0) return core::err(p.error_text(r));

    r = av_find_best_stream(p.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (r < 0) return core::err(kNoTrack);
    AVStream* stream = p.format->streams[r];
    for (unsigned i = 0; i < p.format->nb_streams; ++i)
        if (static_cast<int>(i) != r) p.format->streams[i]->discard = AVDISCARD_ALL;

    WindowAudioProbe probe;
    if (stream->codecpar->ch_layout.nb_channels > 0) {
        probe.channels = stream->codecpar->ch_layout.nb_channels;
        return probe;
    }
    auto channels = channels_by_decoding(p, stream);
    if (!channels) return std::move(channels).take_error();
    probe.channels = *channels;
    return probe;
}

} // namespace commands::window
