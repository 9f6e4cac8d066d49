/*
 * Decodes the best audio track of a byte source with FFmpeg and delivers it as blocks of
 * interleaved floats. open() loads the libraries, connects the source to the demuxer through
 * SourceIo, picks the track and prepares its decoder. decode_all() then moves packets from the
 * demuxer to the decoder, and drain() converts each finished frame and hands it to the callback.
 * All state lives in Impl, whose destructor also cleans up after an open() that failed halfway.
 * The stamp taken before the first read lets source_changed() tell later whether the file moved.
 */
#include "core/audio_io/framework_stream.hpp"

#include "core/audio_io/source_io.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/framework_library.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace core::audio_io {
namespace {

constexpr int kReadBufferSize = 64 * 1024;
// Demuxer errors on damaged data in a row before the file counts as unreadable.
constexpr int kMaxConsecutiveDemuxErrors = 1000;

void quiet_framework_log() {
    // Damaged packets are skipped on purpose; the framework's own complaints
    // about them would only clutter standard error.
    static std::once_flag once;
    // The log level is global to the process, so setting it once covers every stream.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The framework's WAV demuxer reads a big-endian "RIFX" header correctly but
// names the little-endian sample codec; the big-endian twin decodes it.
AVCodecID big_endian_twin(AVCodecID id) {
    // The byte order decides the value: the bytes 01 00 are 1 in little-endian and 256 in
    // big-endian. Other codecs come back unchanged, which tells open() that there is nothing to
    // swap.
    switch (id) {
        case AV_CODEC_ID_PCM_S16LE: return AV_CODEC_ID_PCM_S16BE;
        case AV_CODEC_ID_PCM_S24LE: return AV_CODEC_ID_PCM_S24BE;
        case AV_CODEC_ID_PCM_S32LE: return AV_CODEC_ID_PCM_S32BE;
        case AV_CODEC_ID_PCM_S64LE: return AV_CODEC_ID_PCM_S64BE;
        case AV_CODEC_ID_PCM_F32LE: return AV_CODEC_ID_PCM_F32BE;
        case AV_CODEC_ID_PCM_F64LE: return AV_CODEC_ID_PCM_F64BE;
        default: return id;
    }
}

bool starts_with_rifx(ByteSource& source) {
    std::uint8_t magic[4] = {};
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked, for example 3 and then 1, so the loop runs until
    // all four are there or the source ends or fails.
    while (got < sizeof magic) {
        const std::int64_t n = source.read(magic + got, sizeof magic - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The demuxer must see the data from its first byte, so the source is rewound whatever was
    // read.
    source.seek(0, SEEK_SET);
    return got == sizeof magic && std::memcmp(magic, "RIFX", 4) == 0;
}

} // namespace

// Owns everything one stream needs. The pointers are filled step by step in open(), so each may
// still be null when the object is destroyed.
struct FrameworkStream::Impl {
    SourceIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int stream_index = -1;
    std::uint32_t rate = 0;
    std::uint64_t declared = 0;
    std::uint64_t reserve = 0;
    std::string path;
    FileStamp opened;
    bool stopped = false;

    // Sample conversion set-up of the current swr context.
    int swr_format = -1;
    int swr_channels = 0;
    int swr_rate = 0;
    // Backs the pointer that to_interleaved_float() returns for converted frames; the next
    // conversion overwrites it.
    std::vector<float> converted;

    // The format context goes before avio because it still refers to it, and
    // avformat_close_input() leaves an I/O context supplied by the caller alone. The buffer is
    // freed through avio->buffer, since FFmpeg may have replaced the one allocated in open(). The
    // source inside io is destroyed after this body, so it outlives both contexts.
    ~Impl() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }

    // A read error of the source takes precedence, as the framework's code may only describe what
    // followed from it.
    std::string error_text(int code) const {
        return io.read_errno != 0 ? os_error_text(io.read_errno) : framework_error_text(code);
    }

    // Interleaved floats of `frame` (`frames` of them per channel), or nullptr
    // with `error` set.
    const float* to_interleaved_float(int channels, std::size_t& frames, std::string& error) {
        const auto sample_format = static_cast<AVSampleFormat>(frame->format);
        // Planar data with one channel has the same layout as interleaved data, so both cases
        // return a pointer into the frame without copying. It is valid only until the frame is
        // unreferenced.
        if (sample_format == AV_SAMPLE_FMT_FLT || (sample_format == AV_SAMPLE_FMT_FLTP && channels == 1)) {
            frames = static_cast<std::size_t>(frame->nb_samples);
            return reinterpret_cast<const float*>(frame->extended_data[0]);
        }

        // Format, channel count or rate can change in mid-stream, and the converter is tied to all
        // three, so it is rebuilt when one of them differs.
        if (!swr || swr_format != frame->format || swr_channels != channels || swr_rate != frame->sample_rate) {
            swr_free(&swr);
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, channels);
            // Input and output share one rate and one layout, so only the sample format changes:
            // no resampling and no mixing. A frame without a rate of its own takes the track's.
            const int rate_hz = frame->sample_rate > 0 ? frame->sample_rate : static_cast<int>(rate);
            int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, rate_hz, &layout, sample_format, rate_hz, 0,
                                        nullptr);
            if (r >= 0) r = swr_init(swr);
            av_channel_layout_uninit(&layout);
            if (r < 0) {
                swr_free(&swr);
                error = framework_error_text(r);
                return nullptr;
            }
            swr_format = frame->format;
            swr_channels = channels;
            // Keeps the frame's own value, even a 0 that was replaced above, so that the next
            // frame of the same kind matches and reuses the converter.
            swr_rate = frame->sample_rate;
        }
        // A frame of 1024 samples with 2 channels needs 2048 floats. Interleaved output is a
        // single plane, so one output pointer is enough.
        converted.resize(static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels));
        auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
        const int n = swr_convert(swr, &out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        if (n < 0) {
            error = framework_error_text(n);
            return nullptr;
        }
        frames = static_cast<std::size_t>(n);
        return converted.data();
    }

    // Hands every frame the decoder has ready to `on_block`. Returns 0 (a
    // damaged block is skipped), or a negative code that fails the decode.
    int drain(const BlockFn& on_block, std::string& error) {
        for (;;) {
            const int r = avcodec_receive_frame(codec, frame);
            // EAGAIN means the decoder needs another packet, AVERROR_EOF that it is fully drained.
            // Neither is a failure, and after damaged data the caller goes on with the next
            // packet.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF || r == AVERROR_INVALIDDATA) return 0;
            if (r < 0) {
                error = error_text(r);
                return r;
            }
            const int channels = frame->ch_layout.nb_channels;
            if (channels >= 1 && frame->nb_samples > 0) {
                std::size_t frames = 0;
                const float* samples = to_interleaved_float(channels, frames, error);
                if (!samples) {
                    av_frame_unref(frame);
                    // The text is already in `error`; the callers only test for a negative code.
                    return AVERROR_BUG;
                }
                // The samples belong to the frame or to `converted`, so the callback must copy
                // what it wants to keep.
                on_block(samples, frames, channels);
            }
            // A block without channels carries nothing to keep; it is dropped.
            av_frame_unref(frame);
            // Checked after each block, so frames still waiting in the decoder are not delivered
            // once stop() was called.
            if (stopped) return 0;
        }
    }
};

FrameworkStream::FrameworkStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameworkStream::~FrameworkStream() = default;

std::uint32_t FrameworkStream::sample_rate() const { return impl_->rate; }
std::uint64_t FrameworkStream::declared_frames() const { return impl_->declared; }
std::uint64_t FrameworkStream::frames_to_reserve() const { return impl_->reserve; }
const std::string& FrameworkStream::path() const { return impl_->path; }
const FileStamp& FrameworkStream::opened_stamp() const { return impl_->opened; }
FileStamp FrameworkStream::current_stamp() const { return impl_->io.source->stamp(); }
bool FrameworkStream::source_changed() const { return changed_while_read(impl_->opened, current_stamp()); }
// Only sets a flag, which drain() and the packet loop test; nothing clears it again.
void FrameworkStream::stop() { impl_->stopped = true; }

Result<std::unique_ptr<FrameworkStream>> FrameworkStream::open(std::unique_ptr<ByteSource> source,
                                                               const std::string& path) {
    if (std::string why; !framework_loaded(&why)) return Error{framework_missing_text(why)};
    quiet_framework_log();
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Taken before the first read, so a change during probing counts as well.
    impl->opened = source->stamp();
    const bool rifx = starts_with_rifx(*source);
    impl->io.source = std::move(source);

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return Error{framework_error_text(AVERROR(ENOMEM))};
    // The framework keeps the address of impl->io for its callbacks. Impl lives on the heap, so
    // that address stays the same when the unique_ptr moves into the FrameworkStream.
    impl->avio = avio_alloc_context(buffer, kReadBufferSize, 0, &impl->io, &SourceIo::read, nullptr, &SourceIo::seek);
    if (!impl->avio) {
        // Without a context nothing owns the buffer yet, so the destructor would not free it.
        av_free(buffer);
        return Error{framework_error_text(AVERROR(ENOMEM))};
    }
    impl->format = avformat_alloc_context();
    if (!impl->format) return Error{framework_error_text(AVERROR(ENOMEM))};
    // With pb already set, avformat_open_input() reads through it and does not open the path
    // itself.
    impl->format->pb = impl->avio;

    // The path only hints the container by its extension; the bytes come from `source`.
    int r = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr);
    if (r < 0) return Error{impl->error_text(r)}; // the context is freed on failure
    r = avformat_find_stream_info(impl->format, nullptr);
    if (r < 0) return Error{impl->error_text(r)};

    const AVCodec* decoder = nullptr;
    r = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (r == AVERROR_STREAM_NOT_FOUND) return Error{"No default audio track"};
    if (r < 0 && r != AVERROR_DECODER_NOT_FOUND) return Error{impl->error_text(r)};
    if (r < 0) {
        // The track exists but no decoder knows its codec.
        r = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (r < 0) return Error{"No default audio track"};
        return Error{framework_error_text(AVERROR_DECODER_NOT_FOUND)};
    }
    impl->stream_index = r;
    // Discarded tracks let the demuxer drop their packets early; decode_all() still compares the
    // index of each packet it gets.
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        if (static_cast<int>(i) != impl->stream_index) impl->format->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = impl->format->streams[impl->stream_index];
    if (rifx && std::strcmp(impl->format->iformat->name, "wav") == 0) {
        const AVCodecID twin = big_endian_twin(stream->codecpar->codec_id);
        if (twin != stream->codecpar->codec_id) {
            // The id has to change in codecpar too: avcodec_parameters_to_context() copies it into
            // the codec context, where it must match the decoder being opened.
            stream->codecpar->codec_id = twin;
            decoder = avcodec_find_decoder(twin);
            if (!decoder) return Error{framework_error_text(AVERROR_DECODER_NOT_FOUND)};
        }
    }

    impl->codec = avcodec_alloc_context3(decoder);
    if (!impl->codec) return Error{framework_error_text(AVERROR(ENOMEM))};
    r = avcodec_parameters_to_context(impl->codec, stream->codecpar);
    if (r < 0) return Error{framework_error_text(r)};
    impl->codec->pkt_timebase = stream->time_base;
    r = avcodec_open2(impl->codec, decoder, nullptr);
    if (r < 0) return Error{framework_error_text(r)};

    // Must come before the rate is used below, where it becomes the denominator of a time base.
    if (stream->codecpar->sample_rate <= 0) return Error{"Unknown sample rate"};
    impl->rate = static_cast<std::uint32_t>(stream->codecpar->sample_rate);

    // Converts the duration from the stream's time base to frames: 2500 units of 1/1000 s at 48000
    // Hz give 120000. Lengths estimated from the bit rate are too rough and leave `declared` at 0.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        impl->format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const std::int64_t frames =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, static_cast<int>(impl->rate)});
        if (frames > 0) impl->declared = static_cast<std::uint64_t>(frames);
    }
    impl->reserve = impl->declared;
    const int bits = av_get_bits_per_sample(stream->codecpar->codec_id);
    const int channels = stream->codecpar->ch_layout.nb_channels;
    const std::int64_t bytes = impl->io.source->size();
    if (bits > 0 && channels > 0 && bytes >= 0) {
        // Uncompressed: a header cannot make the data longer than the file.
        const std::uint64_t frame_bits = static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(channels);
        // With 16 bits and 2 channels a frame takes 32 bits, so 1000 bytes hold at most 8000 / 32
        // = 250 frames, whatever the header declares. Compressed codecs report 0 bits and keep the
        // declared count.
        impl->reserve = std::min(impl->reserve, static_cast<std::uint64_t>(bytes) * 8 / frame_bits);
    }

    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->packet || !impl->frame) return Error{framework_error_text(AVERROR(ENOMEM))};
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<FrameworkStream>(new FrameworkStream(std::move(impl)));
}

Result<void> FrameworkStream::decode_all(const BlockFn& on_block) {
    Impl& s = *impl_;
    std::string error;
    int demux_errors = 0;
    for (;;) {
        int r = av_read_frame(s.format, s.packet);
        // Tested before `r`, because a failed read can reach this point as an ordinary end of file
        // and would then pass for a complete decode.
        if (s.io.read_errno != 0) return Error{os_error_text(s.io.read_errno)};
        if (r == AVERROR_EOF) break;
        if (r == AVERROR(EAGAIN)) continue;
        if (r == AVERROR_INVALIDDATA) {
            // Damaged container data: the demuxer resynchronises on the next call.
            if (avio_feof(s.format->pb)) break;
            // Only errors in a row count: the 1001st fails, while any packet read successfully
            // sets the count back to 0.
            if (++demux_errors > kMaxConsecutiveDemuxErrors) return Error{framework_error_text(r)};
            continue;
        }
        if (r < 0) return Error{framework_error_text(r)};
        demux_errors = 0;
        if (s.packet->stream_index != s.stream_index) {
            av_packet_unref(s.packet);
            continue;
        }
        r = avcodec_send_packet(s.codec, s.packet);
        if (r == AVERROR(EAGAIN)) {
            // The decoder wants its output taken before it accepts this packet.
            if (s.drain(on_block, error) < 0) return Error{error};
            if (s.stopped) {
                av_packet_unref(s.packet);
                return {};
            }
            r = avcodec_send_packet(s.codec, s.packet);
        }
        // The decoder holds its own reference to whatever data it still needs, so the packet can
        // be released for the next read.
        av_packet_unref(s.packet);
        // Damaged data (AVERROR_INVALIDDATA) skips the packet.
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return Error{s.error_text(r)};
        if (s.drain(on_block, error) < 0) return Error{error};
        if (s.stopped) return {};
    }
    // Frames the decoder still holds (codecs with delay).
    const int r = avcodec_send_packet(s.codec, nullptr);
    // The null packet switches the decoder to draining, after which it gives out its delayed
    // frames. AVERROR_EOF only means that it was switched already.
    if (r < 0 && r != AVERROR_EOF) return Error{s.error_text(r)};
    if (s.drain(on_block, error) < 0) return Error{error};
    return {};
}

} // namespace core::audio_io
