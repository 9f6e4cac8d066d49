#include "platform/audio/rtaudio_host.hpp"

#include "platform/jack/server.hpp"

#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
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

void silent(const char*) {}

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

class RtStream final : public OutputStream {
public:
    RtStream(RtAudio::Api api, unsigned device, StreamConfig config, SampleFormat format, RenderCallback render,
             ErrorCallback error)
        : api_(api),
          device_(device),
          config_(config),
          format_(format),
          render_(std::move(render)),
          error_(std::move(error)) {}

    ~RtStream() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        if (audio_) {
            std::lock_guard jack(jack_client_lock());
            try {
                if (audio_->isStreamRunning()) audio_->abortStream();
                if (audio_->isStreamOpen()) audio_->closeStream();
            } catch (const RtAudioError&) {
            }
            audio_.reset();
        }
        (void)beats_.load(std::memory_order_acquire);
        release_slot();
    }

    Result<void> open() {
        const auto rt = rt_format(format_);
        if (!rt) return Error{std::string("sample format ") + format_name(format_) + " is not supported by RtAudio"};
        if (!claim_slot()) return Error{"too many open audio streams"};
        std::lock_guard jack(jack_client_lock());
        try {
            audio_ = std::make_unique<RtAudio>(api_);
            audio_->showWarnings(false);
            RtAudio::StreamParameters out;
            out.deviceId = device_;
            out.nChannels = config_.channels;
            out.firstChannel = 0;
            RtAudio::StreamOptions options;
            options.flags = RTAUDIO_SCHEDULE_REALTIME;
            options.streamName = kClientName;
            frames_ = config_.buffer_frames.value_or(kDefaultBufferFrames);
            audio_->openStream(&out, nullptr, *rt, config_.sample_rate, &frames_, &RtStream::render_entry, this,
                               &options, kErrorEntries[slot_]);
        } catch (const RtAudioError& e) {
            return Error{e.getMessage()};
        }
        watcher_ = std::thread([this] { watch(); });
        return {};
    }

    Result<void> play() override {
        try {
            audio_->startStream();
        } catch (const RtAudioError& e) {
            return Error{e.getMessage()};
        }
        std::lock_guard lock(mutex_);
        playing_ = true;
        last_beat_ = beats_.load(std::memory_order_relaxed);
        last_change_ = std::chrono::steady_clock::now();
        return {};
    }

    Result<void> pause() override {
        {
            std::lock_guard lock(mutex_);
            playing_ = false;
        }
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
        } catch (const RtAudioError& e) {
            return Error{e.getMessage()};
        }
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
    static int render_entry(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<RtStream*>(user);
        self->render_(OutputBuffer{output, static_cast<std::size_t>(frames) * self->config_.channels, self->format_});
        // Released after the last use of the stream, so whoever destroys
        // the stream (acquire) is ordered after every finished callback.
        self->beats_.fetch_add(1, std::memory_order_release);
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

    // Hands errors to the error callback off the device threads, and notices
    // a stream that stopped being called (a vanished device or server).
    void watch() {
        using namespace std::chrono;
        const auto period =
            duration<double>(static_cast<double>(frames_) / std::max<std::uint32_t>(config_.sample_rate, 1));
        const auto stall = std::max<steady_clock::duration>(duration_cast<steady_clock::duration>(period * 8), 1500ms);
        std::unique_lock lock(mutex_);
        while (!quit_) {
            wake_.wait_for(lock, 100ms, [&] { return quit_ || !pending_.empty(); });
            if (quit_) break;
            while (!pending_.empty()) {
                StreamError e = std::move(pending_.front());
                pending_.pop_front();
                lock.unlock();
                if (error_) error_(e);
                lock.lock();
            }
            if (!playing_) continue;
            const auto beat = beats_.load(std::memory_order_relaxed);
            const auto now = steady_clock::now();
            if (beat != last_beat_) {
                last_beat_ = beat;
                last_change_ = now;
            } else if (now - last_change_ > stall) {
                playing_ = false;
                lock.unlock();
                if (error_) error_(StreamError{"The output device is no longer available", true});
                lock.lock();
            }
        }
    }

    RtAudio::Api api_;
    unsigned device_;
    StreamConfig config_;
    SampleFormat format_;
    RenderCallback render_;
    ErrorCallback error_;
    std::unique_ptr<RtAudio> audio_;
    unsigned int frames_ = 0;
    std::size_t slot_ = kErrorSlots;
    std::atomic<std::uint64_t> beats_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<StreamError> pending_;
    bool playing_ = false;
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
    std::lock_guard jack(jack_client_lock());
    try {
        RtAudio audio(api);
        audio.showWarnings(false);
        if (audio.getDeviceCount() == 0) return nullptr;
        const unsigned id = audio.getDefaultOutputDevice();
        RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
        if (!info.probed || info.outputChannels == 0) return nullptr;
        return std::make_unique<RtDevice>(api, id, std::move(info));
    } catch (const RtAudioError&) {
        return nullptr;
    }
}

bool compiled_api(RtAudio::Api api) {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    return std::find(compiled.begin(), compiled.end(), api) != compiled.end();
}

std::unique_ptr<OutputDevice> default_non_jack_device() {
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        if (!compiled_api(api)) continue;
        if (auto d = default_device_of(api)) return d;
    }
    return nullptr;
}

// Every RtAudio query of a JACK device opens and closes JACK clients, which
// every other client sees come and go. While a server runs this probe keeps
// one client of its own and reads the server's rate from it; once the
// server goes away it falls back to the other APIs until one answers again.
class RtRateProbe final : public OutputRateProbe {
public:
    ~RtRateProbe() override { close(); }

    std::optional<std::uint32_t> read() override {
        if (client_ && (shut_down_->load(std::memory_order_acquire) || !server_answers())) close();
        if (!client_ && compiled_api(RtAudio::UNIX_JACK)) open();
        if (client_) {
            // 0 until the server's driver is in place: no reading yet.
            const auto rate = static_cast<std::uint32_t>(jack_get_sample_rate(client_));
            return rate > 0 ? std::optional(rate) : std::nullopt;
        }
        auto device = default_non_jack_device();
        if (!device) return std::nullopt;
        auto config = device->default_output_config();
        if (!config) return std::nullopt;
        return config->sample_rate;
    }

private:
    void open() {
        if (!jack_server_socket_present()) return;
        jack_set_error_function(&silent);
        jack_set_info_function(&silent);
        jack_status_t status{};
        std::lock_guard lock(jack_client_lock());
        client_ = jack_client_open("tarvix-watch", JackNoStartServer, &status);
        if (!client_) return;
        // A fresh flag per client: a late notice of the old one cannot mark
        // the new one.
        shut_down_ = std::make_shared<std::atomic<bool>>(false);
        jack_on_shutdown(client_, &RtRateProbe::on_shutdown, shut_down_.get());
    }
    void close() {
        if (client_) {
            std::lock_guard lock(jack_client_lock());
            jack_client_close(client_);
        }
        client_ = nullptr;
        // Kept alive: a notice racing with the close may still write it.
        if (shut_down_) retired_.push_back(std::move(shut_down_));
    }
    // An inactive client of jackd1 has no thread to hear the server go, and
    // its rate stays the old server's: a request to the server tells.
    bool server_answers() const {
        char* uuid = jack_get_uuid_for_client_name(client_, jack_get_client_name(client_));
        if (!uuid) return false;
        jack_free(uuid);
        return true;
    }
    static void on_shutdown(void* flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
    }

    jack_client_t* client_ = nullptr;
    std::shared_ptr<std::atomic<bool>> shut_down_; // of the open client
    std::vector<std::shared_ptr<std::atomic<bool>>> retired_;
};

class RtHost final : public AudioHost {
public:
    std::string name() const override { return "RtAudio"; }

    std::unique_ptr<OutputDevice> default_output_device() override {
        if (compiled_api(RtAudio::UNIX_JACK) && jack_server_running()) {
            if (auto d = default_device_of(RtAudio::UNIX_JACK)) return d;
        }
        return default_non_jack_device();
    }

    std::unique_ptr<OutputRateProbe> rate_probe() override { return std::make_unique<RtRateProbe>(); }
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
