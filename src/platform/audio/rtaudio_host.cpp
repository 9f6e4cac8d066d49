#include "platform/audio/rtaudio_host.hpp"

#include "platform/jack/server.hpp"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <string>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::audio {

namespace {

constexpr std::uint16_t kMaxDeviceChannels = 32;
constexpr std::uint32_t kDefaultBufferFrames = 1024;
constexpr const char* kClientName = "Tarvix";
constexpr std::chrono::seconds kJackBudget{3};
constexpr std::string_view kDeviceGone = "The output device is no longer available";
constexpr std::string_view kNoAnswer = "The JACK server did not answer";

class RtStream;

// RtAudio's error callback carries no user pointer, so each open stream
// takes one of a fixed set of callback entry points and its slot here says
// which stream the error belongs to.
constexpr std::size_t kErrorSlots = 32;
std::mutex g_slots_mutex;
std::array<RtStream*, kErrorSlots> g_slots{};

void deliver_error(std::size_t slot, RtAudioError::Type type, const std::string& text);

template <std::size_t I>
void error_entry(RtAudioError::Type type, const std::string& text) {
    deliver_error(I, type, text);
}

template <std::size_t... I>
constexpr std::array<RtAudioErrorCallback, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&error_entry<I>...};
}
constexpr auto kErrorEntries = make_entries(std::make_index_sequence<kErrorSlots>{});

std::optional<RtAudioFormat> rt_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return RTAUDIO_SINT16;
        case SampleFormat::I32: return RTAUDIO_SINT32;
        case SampleFormat::F32: return RTAUDIO_FLOAT32;
        case SampleFormat::F64: return RTAUDIO_FLOAT64;
        case SampleFormat::U16: return std::nullopt; // RtAudio has no unsigned 16-bit format
    }
    return std::nullopt;
}

// What the render entry shares with the stream, kept alive by whoever
// still holds the RtAudio object: a close that outlives the stream (a
// stalled server) leaves it rendering silence rather than into freed state.
struct StreamCore {
    RenderCallback render;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::atomic<bool> detached{false};
    std::atomic<int> rendering{0};
    std::atomic<std::uint64_t> beats{0};
    std::unique_ptr<RtAudio> audio; // used by one thread at a time: JACK's on the serialised one
    jack::LossClose on_loss;        // closes `audio` once its JACK server is lost
};

// Runs `job` where the API needs it: JACK's on the serialised thread, within
// its budget (false when it did not finish), others here.
bool run_for(RtAudio::Api api, std::function<void()> job) {
    if (api != RtAudio::UNIX_JACK) {
        job();
        return true;
    }
    return jack::run_serialised(std::move(job), kJackBudget);
}

class RtStream final : public OutputStream {
public:
    RtStream(RtAudio::Api api, unsigned device, StreamConfig config, SampleFormat format, RenderCallback render,
             ErrorCallback error)
        : api_(api), device_(device), config_(config), format_(format), error_(std::move(error)) {
        core_->render = std::move(render);
        core_->channels = config.channels;
        core_->format = format;
    }

    ~RtStream() override {
        server_notices_.reset();
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        // No render call reaches this stream's callbacks after this: one
        // under way has finished, later ones see the flag.
        core_->detached.store(true);
        while (core_->rendering.load() != 0) std::this_thread::yield();
        release_slot();
        if (api_ == RtAudio::UNIX_JACK)
            jack::run_serialised_later([core = core_] { close_audio(*core); }); // after an open still under way
        else
            close_audio(*core_);
    }

    Result<void> open() {
        const auto rt = rt_format(format_);
        if (!rt) return Error{std::string("sample format ") + format_name(format_) + " is not supported by RtAudio"};
        if (!claim_slot()) return Error{"too many open audio streams"};
        const std::uint64_t generation = jack::generation();
        auto error = std::make_shared<std::string>();
        auto frames = std::make_shared<unsigned int>(config_.buffer_frames.value_or(kDefaultBufferFrames));
        const bool finished = run_for(api_, [core = core_, error, frames, api = api_, device = device_,
                                             config = config_, format = *rt, on_error = kErrorEntries[slot_]] {
            // The stream was given up before its turn came.
            if (core->detached.load()) return;
            try {
                auto audio = std::make_unique<RtAudio>(api);
                audio->showWarnings(false);
                RtAudio::StreamParameters out;
                out.deviceId = device;
                out.nChannels = config.channels;
                out.firstChannel = 0;
                RtAudio::StreamOptions options;
                options.flags = RTAUDIO_SCHEDULE_REALTIME;
                options.streamName = kClientName;
                audio->openStream(&out, nullptr, format, config.sample_rate, frames.get(), &RtStream::render_entry,
                                  core.get(), &options, on_error);
                core->audio = std::move(audio);
                if (api == RtAudio::UNIX_JACK)
                    core->on_loss = jack::close_on_loss([weak = std::weak_ptr<StreamCore>(core)] {
                        if (auto c = weak.lock()) close_audio(*c);
                    });
            } catch (const RtAudioError& e) {
                *error = e.getMessage();
            }
        });
        if (!finished) return Error{std::string(kNoAnswer)};
        if (!error->empty()) return Error{*error};
        frames_ = *frames;
        if (api_ == RtAudio::UNIX_JACK) {
            // A loss of the server this stream was opened on (or a later one).
            server_notices_ = jack::subscribe([this, generation](bool running, std::uint64_t of) {
                if (!running && of >= generation) lost();
            });
        }
        watcher_ = std::thread([this] { watch(); });
        return {};
    }

    Result<void> play() override {
        auto error = std::make_shared<std::string>();
        if (!run_for(api_, [core = core_, error] {
                try {
                    if (core->audio) core->audio->startStream();
                } catch (const RtAudioError& e) {
                    *error = e.getMessage();
                }
            }))
            return Error{std::string(kNoAnswer)};
        if (!error->empty()) return Error{*error};
        {
            std::lock_guard lock(mutex_);
            playing_ = true;
            last_beat_ = core_->beats.load(std::memory_order_relaxed);
            last_change_ = std::chrono::steady_clock::now();
        }
        wake_.notify_all();
        return {};
    }

    Result<void> pause() override {
        {
            std::lock_guard lock(mutex_);
            playing_ = false;
        }
        auto error = std::make_shared<std::string>();
        if (!run_for(api_, [core = core_, error] {
                try {
                    if (core->audio && core->audio->isStreamRunning()) core->audio->stopStream();
                } catch (const RtAudioError& e) {
                    *error = e.getMessage();
                }
            }))
            return Error{std::string(kNoAnswer)};
        if (!error->empty()) return Error{*error};
        return {};
    }

    void queue_error(StreamError error) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(error));
        }
        wake_.notify_all();
    }

private:
    static void close_audio(StreamCore& core) {
        if (!core.audio) return;
        try {
            if (core.audio->isStreamRunning()) core.audio->abortStream();
            if (core.audio->isStreamOpen()) core.audio->closeStream();
        } catch (const RtAudioError&) {
        }
        core.audio.reset();
    }

    // A client of a server that went away is closed before any client of
    // the next one opens: libjack2 keeps one set of the server's shared
    // memory for all the clients of a process.
    void close_on_loss() {
        if (api_ == RtAudio::UNIX_JACK) jack::run_serialised_later([core = core_] { close_audio(*core); });
    }

    static int render_entry(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
        auto* core = static_cast<StreamCore*>(user);
        core->rendering.fetch_add(1);
        const std::size_t samples = static_cast<std::size_t>(frames) * core->channels;
        if (core->detached.load())
            std::memset(output, 0, samples * sample_bytes(core->format));
        else
            core->render(OutputBuffer{output, samples, core->format});
        // Released after the last use of the stream, so whoever destroys
        // the stream (acquire) is ordered after every finished callback.
        core->beats.fetch_add(1, std::memory_order_release);
        core->rendering.fetch_sub(1);
        return 0;
    }

    bool claim_slot() {
        std::lock_guard lock(g_slots_mutex);
        for (std::size_t i = 0; i < kErrorSlots; ++i) {
            if (!g_slots[i]) {
                g_slots[i] = this;
                slot_ = i;
                return true;
            }
        }
        return false;
    }

    void release_slot() {
        std::lock_guard lock(g_slots_mutex);
        if (slot_ < kErrorSlots && g_slots[slot_] == this) g_slots[slot_] = nullptr;
    }

    // The server went away: reported once, as the stall would be.
    void lost() {
        {
            std::lock_guard lock(mutex_);
            if (lost_) return;
            lost_ = true;
            playing_ = false;
            close_on_loss();
            pending_.push_back(StreamError{std::string(kDeviceGone), true});
        }
        wake_.notify_all();
    }

    // Hands errors to the error callback off the device threads, and notices
    // a stream that stopped being called (a vanished device or server).
    void watch() {
        using namespace std::chrono;
        const auto period =
            duration<double>(static_cast<double>(frames_) / std::max<std::uint32_t>(config_.sample_rate, 1));
        const auto stall = std::max<steady_clock::duration>(duration_cast<steady_clock::duration>(period * 8), 1500ms);
        std::unique_lock lock(mutex_);
        while (!quit_) {
            // Woken by errors; the stall check needs a clock only while playing.
            if (playing_)
                wake_.wait_for(lock, 100ms, [&] { return quit_ || !pending_.empty(); });
            else
                wake_.wait(lock, [&] { return quit_ || !pending_.empty() || playing_; });
            if (quit_) break;
            while (!pending_.empty()) {
                StreamError e = std::move(pending_.front());
                pending_.pop_front();
                lock.unlock();
                if (error_) error_(e);
                lock.lock();
            }
            if (!playing_) continue;
            const auto beat = core_->beats.load(std::memory_order_relaxed);
            const auto now = steady_clock::now();
            if (beat != last_beat_) {
                last_beat_ = beat;
                last_change_ = now;
            } else if (now - last_change_ > stall && !lost_) {
                playing_ = false;
                lost_ = true;
                close_on_loss();
                lock.unlock();
                // A server that stopped calling its clients is lost to all of them.
                if (api_ == RtAudio::UNIX_JACK) jack::report_lost();
                if (error_) error_(StreamError{std::string(kDeviceGone), true});
                lock.lock();
            }
        }
    }

    RtAudio::Api api_;
    unsigned device_;
    StreamConfig config_;
    SampleFormat format_;
    ErrorCallback error_;
    std::shared_ptr<StreamCore> core_ = std::make_shared<StreamCore>();
    unsigned int frames_ = 0;
    std::size_t slot_ = kErrorSlots;
    jack::Subscription server_notices_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<StreamError> pending_;
    bool playing_ = false;
    bool lost_ = false;
    bool quit_ = false;
    std::uint64_t last_beat_ = 0;
    std::chrono::steady_clock::time_point last_change_{};
    std::thread watcher_;
};

void deliver_error(std::size_t slot, RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard lock(g_slots_mutex);
    if (RtStream* stream = g_slots[slot]) stream->queue_error(StreamError{text, false});
}

class RtDevice final : public OutputDevice {
public:
    RtDevice(RtAudio::Api api, unsigned id, RtAudio::DeviceInfo info) : api_(api), id_(id), info_(std::move(info)) {}

    std::string name() const override { return info_.name; }

    Result<DeviceConfig> default_output_config() const override {
        if (info_.outputChannels == 0) return Error{"The output device has no output channels"};
        DeviceConfig c;
        c.channels = static_cast<std::uint16_t>(std::min<unsigned>(info_.outputChannels, kMaxDeviceChannels));
        const auto& rates = info_.sampleRates;
        auto has = [&](unsigned r) { return std::find(rates.begin(), rates.end(), r) != rates.end(); };
        if (info_.preferredSampleRate != 0) {
            c.sample_rate = info_.preferredSampleRate;
        } else if (has(48000)) {
            c.sample_rate = 48000;
        } else if (has(44100)) {
            c.sample_rate = 44100;
        } else if (!rates.empty()) {
            c.sample_rate = rates.front();
        }
        // A JACK server whose driver is not in place yet reports 0.
        if (c.sample_rate == 0) return Error{"The output device reports no sample rate"};
        // RtAudio converts to the device's own format, so only the formats
        // the render path writes are offered.
        c.format = (info_.nativeFormats & RTAUDIO_FLOAT32) || !(info_.nativeFormats & RTAUDIO_SINT16)
                       ? SampleFormat::F32
                       : SampleFormat::I16;
        return c; // RtAudio reports no buffer-size range
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                              RenderCallback render, ErrorCallback error) override {
        auto stream = std::make_unique<RtStream>(api_, id_, config, format, std::move(render), std::move(error));
        if (auto opened = stream->open(); !opened) return Error{opened.error()};
        std::unique_ptr<OutputStream> out = std::move(stream);
        return out;
    }

private:
    RtAudio::Api api_;
    unsigned id_;
    RtAudio::DeviceInfo info_;
};

std::unique_ptr<OutputDevice> default_device_of(RtAudio::Api api) {
    struct Found {
        unsigned id = 0;
        std::optional<RtAudio::DeviceInfo> info;
    };
    auto found = std::make_shared<Found>();
    const bool finished = run_for(api, [api, found] {
        try {
            RtAudio audio(api);
            audio.showWarnings(false);
            if (audio.getDeviceCount() == 0) return;
            found->id = audio.getDefaultOutputDevice();
            RtAudio::DeviceInfo info = audio.getDeviceInfo(found->id);
            if (info.probed && info.outputChannels > 0) found->info = std::move(info);
        } catch (const RtAudioError&) {
        }
    });
    if (!finished || !found->info) return nullptr;
    return std::make_unique<RtDevice>(api, found->id, std::move(*found->info));
}

bool compiled_api(RtAudio::Api api) {
    static const std::vector<RtAudio::Api> compiled = [] {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        return apis;
    }();
    return std::find(compiled.begin(), compiled.end(), api) != compiled.end();
}

std::unique_ptr<OutputDevice> default_non_jack_device() {
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        if (!compiled_api(api)) continue;
        if (auto d = default_device_of(api)) return d;
    }
    return nullptr;
}

class RtHost final : public AudioHost {
public:
    std::string name() const override { return "RtAudio"; }

    std::unique_ptr<OutputDevice> default_output_device() override {
        if (compiled_api(RtAudio::UNIX_JACK) && jack_server_running()) {
            if (auto d = default_device_of(RtAudio::UNIX_JACK)) return d;
        }
        return default_non_jack_device();
    }

    std::shared_ptr<void> watch_returns(std::function<void()> changed) override {
        if (!compiled_api(RtAudio::UNIX_JACK)) return nullptr;
        return std::make_shared<jack::Subscription>(
            jack::subscribe([changed = std::move(changed)](bool running, std::uint64_t) {
                if (running) changed();
            }));
    }
};

} // namespace

bool jack_server_socket_present() { return jack::server_socket_present(); }

std::recursive_mutex& jack_client_lock() { return jack::client_lock(); }

bool jack_server_running() { return jack::server_running(); }

std::unique_ptr<AudioHost> make_rtaudio_host() {
    // When a JACK server dies, libjack writes to its closed socket while the
    // client shuts down; without this the process would end on SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<RtHost>();
}

} // namespace platform::audio
