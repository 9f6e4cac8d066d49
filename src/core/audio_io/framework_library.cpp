/*
 * Stands in for the FFmpeg functions the program calls and passes each call on to shared libraries
 * opened at run time. The first call, or framework_loaded(), runs load(), which opens the
 * libraries and looks up the functions once for the whole process. The extern "C" functions at the
 * end carry FFmpeg's own names, so other code calls them as usual, and call() sends each one
 * through the shared table. When loading fails, the reason is kept and calls return a fallback
 * value instead of reaching a library.
 */
#include "core/audio_io/framework_library.hpp"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

// The # operator does not expand its argument, so a second macro is needed: the outer one expands
// LIBAVUTIL_VERSION_MAJOR to its number and the inner one turns that number into text. With a
// single step the soname would end in the macro's name.
#define TV_STRINGIFY_(x) #x
#define TV_STRINGIFY(x) TV_STRINGIFY_(x)

namespace core::audio_io {
namespace {

// These values index both kSonames and the handles in load(), so the order here must match the
// order of the sonames. kLibraryCount has to stay last, as it sizes both arrays.
enum Library { kUtil, kCodec, kFormat, kResample, kLibraryCount };

// The sonames of the versions the program was compiled against.
constexpr const char* kSonames[kLibraryCount] = {
    "libavutil.so." TV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." TV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." TV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." TV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
};

// Every framework function the program calls: its library and its name.
#define TV_FRAMEWORK_FUNCTIONS(X)            \
    X(kUtil, av_channel_layout_default)      \
    X(kUtil, av_channel_layout_uninit)       \
    X(kUtil, av_frame_alloc)                 \
    X(kUtil, av_frame_free)                  \
    X(kUtil, av_frame_unref)                 \
    X(kUtil, av_free)                        \
    X(kUtil, av_freep)                       \
    X(kUtil, av_log_set_level)               \
    X(kUtil, av_malloc)                      \
    X(kUtil, av_rescale_q)                   \
    X(kUtil, av_strerror)                    \
    X(kCodec, av_get_bits_per_sample)        \
    X(kCodec, av_packet_alloc)               \
    X(kCodec, av_packet_free)                \
    X(kCodec, av_packet_unref)               \
    X(kCodec, avcodec_alloc_context3)        \
    X(kCodec, avcodec_find_decoder)          \
    X(kCodec, avcodec_free_context)          \
    X(kCodec, avcodec_open2)                 \
    X(kCodec, avcodec_parameters_to_context) \
    X(kCodec, avcodec_receive_frame)         \
    X(kCodec, avcodec_send_packet)           \
    X(kFormat, av_find_best_stream)          \
    X(kFormat, av_read_frame)                \
    X(kFormat, avformat_alloc_context)       \
    X(kFormat, avformat_close_input)         \
    X(kFormat, avformat_find_stream_info)    \
    X(kFormat, avformat_open_input)          \
    X(kFormat, avio_alloc_context)           \
    X(kFormat, avio_context_free)            \
    X(kFormat, avio_feof)                    \
    X(kResample, swr_alloc_set_opts2)        \
    X(kResample, swr_convert)                \
    X(kResample, swr_free)                   \
    X(kResample, swr_init)

// One pointer per listed function, named like the function and typed from its FFmpeg header
// declaration. Because decltype does not evaluate its operand, naming the function here calls
// nothing. A function added to the list gets its member and its lookup from the same entry, but
// its forwarder has to be written by hand.
struct Table {
#define TV_MEMBER(lib, name) decltype(&::name) name = nullptr;
    TV_FRAMEWORK_FUNCTIONS(TV_MEMBER)
#undef TV_MEMBER
};

// Either ok is true and every pointer in the table is set, or ok is false, the table is still all
// null and why holds the reason.
struct Loaded {
    bool ok = false;
    std::string why;
    Table table;
};

// Threads that arrive during the first load wait in call_once and then see its finished result. A
// failure counts as done too, because the lambda returns normally, so the libraries are not tried
// again later in the process.
const Loaded& load() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handles[kLibraryCount] = {};
        for (int i = 0; i < kLibraryCount; ++i) {
            // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a decode,
            // and RTLD_LOCAL keeps the library's symbols from serving later lookups by other
            // libraries. No handle is ever closed, since the table's pointers must stay valid
            // until the process ends.
            handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                const char* e = dlerror();
                // dlerror() may return null, and a std::string must not be built from that, so the
                // soname is the fallback reason.
                loaded.why = e ? e : kSonames[i];
                return;
            }
        }
        // Lookups fill this local table first, so a failure halfway leaves none of its pointers in
        // the shared one.
        Table t;
        bool complete = true;
// Expands to one block per function. After the first miss the remaining blocks do nothing, so the
// reason names the first function that was not found, together with the library it was expected
// in.
#define TV_RESOLVE(lib, name)                                                     \
    if (complete) {                                                               \
        t.name = reinterpret_cast<decltype(&::name)>(dlsym(handles[lib], #name)); \
        if (!t.name) {                                                            \
            complete = false;                                                     \
            loaded.why = std::string(kSonames[lib]) + " has no " #name;           \
        }                                                                         \
    }
        TV_FRAMEWORK_FUNCTIONS(TV_RESOLVE)
#undef TV_RESOLVE
        if (!complete) return;
        loaded.table = t;
        loaded.ok = true;
    });
    return loaded;
}

// What a call answers while the libraries are missing: nothing is freed,
// allocated or read. Callers check framework_loaded() first; this keeps a
// stray call (a destructor of a half-made decoder) harmless.
template <class R>
R unavailable() {
    // Pointer results become null, which callers already treat as a failed allocation or search.
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        // AVERROR(ENOSYS) is negative, so the usual "r < 0" checks take it for a failure.
        // avio_feof() gets the same nonzero value, which reads as end of data.
        return static_cast<R>(AVERROR(ENOSYS));
    }
}

// Member is a pointer to a Table member fixed at compile time: call<&Table::av_malloc>(size) reads
// that entry and calls it with size. R is deduced from the same expression, so the fallback has
// the type of the real result.
template <auto Member, class... Args>
auto call(Args... args) {
    const Loaded& l = load();
    using R = decltype((l.table.*Member)(args...));
    if (!l.ok) return unavailable<R>();
    return (l.table.*Member)(args...);
}

} // namespace

// May itself trigger the load. On success `why` is left untouched.
bool framework_loaded(std::string* why) {
    const Loaded& l = load();
    if (!l.ok && why) *why = l.why;
    return l.ok;
}

std::string framework_missing_text(const std::string& why) {
    return "The audio decoding libraries (FFmpeg) could not be loaded: " + why;
}

} // namespace core::audio_io

// Defined hidden: a program that exports its symbols (GTK's module loader
// asks for that) must not hand these to the framework's own libraries.
#define TV_HIDDEN __attribute__((visibility("hidden")))

using core::audio_io::call;
using core::audio_io::Table;

extern "C" {

// Each forwarder repeats the name and signature of the FFmpeg declaration, so the program's calls
// bind to it at link time. It cannot end up calling itself, because dlsym() searched the opened
// library's handle and not the program's own symbols.
TV_HIDDEN void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels) {
    call<&Table::av_channel_layout_default>(ch_layout, nb_channels);
}
TV_HIDDEN void av_channel_layout_uninit(AVChannelLayout* channel_layout) {
    call<&Table::av_channel_layout_uninit>(channel_layout);
}
TV_HIDDEN AVFrame* av_frame_alloc(void) { return call<&Table::av_frame_alloc>(); }
// While the libraries are missing, the caller's pointer is not reset to null, unlike after a real
// av_frame_free().
TV_HIDDEN void av_frame_free(AVFrame** frame) { call<&Table::av_frame_free>(frame); }
TV_HIDDEN void av_frame_unref(AVFrame* frame) { call<&Table::av_frame_unref>(frame); }
TV_HIDDEN void av_free(void* ptr) { call<&Table::av_free>(ptr); }
TV_HIDDEN void av_freep(void* ptr) { call<&Table::av_freep>(ptr); }
TV_HIDDEN void av_log_set_level(int level) { call<&Table::av_log_set_level>(level); }
TV_HIDDEN void* av_malloc(size_t size) { return call<&Table::av_malloc>(size); }
TV_HIDDEN int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
    return call<&Table::av_rescale_q>(a, bq, cq);
}
// While the libraries are missing, errbuf is not written, so its contents count only when the
// result is not negative or the caller filled it beforehand.
TV_HIDDEN int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
    return call<&Table::av_strerror>(errnum, errbuf, errbuf_size);
}
TV_HIDDEN int av_get_bits_per_sample(enum AVCodecID codec_id) { return call<&Table::av_get_bits_per_sample>(codec_id); }
TV_HIDDEN AVPacket* av_packet_alloc(void) { return call<&Table::av_packet_alloc>(); }
TV_HIDDEN void av_packet_free(AVPacket** pkt) { call<&Table::av_packet_free>(pkt); }
TV_HIDDEN void av_packet_unref(AVPacket* pkt) { call<&Table::av_packet_unref>(pkt); }
TV_HIDDEN AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    return call<&Table::avcodec_alloc_context3>(codec);
}
TV_HIDDEN const AVCodec* avcodec_find_decoder(enum AVCodecID id) { return call<&Table::avcodec_find_decoder>(id); }
TV_HIDDEN void avcodec_free_context(AVCodecContext** avctx) { call<&Table::avcodec_free_context>(avctx); }
TV_HIDDEN int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
    return call<&Table::avcodec_open2>(avctx, codec, options);
}
TV_HIDDEN int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
    return call<&Table::avcodec_parameters_to_context>(codec, par);
}
TV_HIDDEN int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    return call<&Table::avcodec_receive_frame>(avctx, frame);
}
TV_HIDDEN int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    return call<&Table::avcodec_send_packet>(avctx, avpkt);
}
TV_HIDDEN int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                                  const AVCodec** decoder_ret, int flags) {
    return call<&Table::av_find_best_stream>(ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}
TV_HIDDEN int av_read_frame(AVFormatContext* s, AVPacket* pkt) { return call<&Table::av_read_frame>(s, pkt); }
TV_HIDDEN AVFormatContext* avformat_alloc_context(void) { return call<&Table::avformat_alloc_context>(); }
TV_HIDDEN void avformat_close_input(AVFormatContext** s) { call<&Table::avformat_close_input>(s); }
TV_HIDDEN int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
    return call<&Table::avformat_find_stream_info>(ic, options);
}
TV_HIDDEN int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt,
                                  AVDictionary** options) {
    return call<&Table::avformat_open_input>(ps, url, fmt, options);
}
// The callbacks and opaque go to the library unchanged; it then calls them directly, without
// passing through the table.
TV_HIDDEN AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                          int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                          int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                          int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
    return call<&Table::avio_alloc_context>(buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek);
}
TV_HIDDEN void avio_context_free(AVIOContext** s) { call<&Table::avio_context_free>(s); }
TV_HIDDEN int avio_feof(AVIOContext* s) { return call<&Table::avio_feof>(s); }
TV_HIDDEN int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout,
                                  enum AVSampleFormat out_sample_fmt, int out_sample_rate,
                                  AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,
                                  int log_offset, void* log_ctx) {
    return call<&Table::swr_alloc_set_opts2>(ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout,
                                             in_sample_fmt, in_sample_rate, log_offset, log_ctx);
}
TV_HIDDEN int swr_convert(struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count) {
    return call<&Table::swr_convert>(s, out, out_count, in, in_count);
}
TV_HIDDEN void swr_free(struct SwrContext** s) { call<&Table::swr_free>(s); }
TV_HIDDEN int swr_init(struct SwrContext* s) { return call<&Table::swr_init>(s); }

} // extern "C"
