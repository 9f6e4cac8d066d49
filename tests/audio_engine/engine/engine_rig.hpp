#pragma once
// An engine on the fake host with its own statistics block and recorder,
// optionally in lockstep with the test, and small generated sources.
#include "audio_engine/engine/engine.hpp"
#include "core/types/audio_data.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/recorder/bus.hpp"
#include "dsp/window/window_table.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/audio_engine/engine/lockstep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

namespace tests::engine {

inline constexpr std::uint32_t kRate = 48000;

// Threads of this process right now.
inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count once threads of earlier tests (recorder writers of
// dropped buses) have ended: the same over 50 ms, waiting at most 2 s.
inline std::size_t quiet_thread_count() {
    std::size_t last = thread_count();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = thread_count();
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Waits (at most 10 s) until the process has `n` threads again: a joined
// thread's task can outlive the join by a moment.
inline std::size_t settle_threads(std::size_t n) {
    for (int i = 0; i < 10000 && thread_count() > n; ++i) dsp::mixer::sleep_one_millisecond();
    return thread_count();
}

// A sine of `freq` Hz, `seconds` long, amplitude 0.5.
inline std::shared_ptr<core::audio_io::AudioData> sine_audio(double seconds, float freq = 220.0f,
                                                             std::uint32_t rate = kRate) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    const auto n = static_cast<std::size_t>(seconds * rate);
    a->mid.resize(n);
    a->side.assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        a->mid[i] = 0.5f * std::sin(2.0f * 3.14159265f * freq * static_cast<float>(i) / static_cast<float>(rate));
    a->sample_rate = rate;
    return a;
}

// `count` back-to-back segments of `length` samples over `audio`.
inline audio_engine::SegmentEngineConfig segments_config(std::shared_ptr<core::audio_io::AudioData> audio,
                                                         std::size_t count, std::uint64_t length) {
    audio_engine::SegmentEngineConfig c;
    for (std::size_t i = 0; i < count; ++i) c.segments.emplace_back(i * length, (i + 1) * length);
    c.audio = std::move(audio);
    return c;
}

struct Rig {
    platform::audio::FakeHost host;
    std::shared_ptr<dsp::mixer::CloudStats> stats = std::make_shared<dsp::mixer::CloudStats>();
    lib::Receiver<core::RecordingEvent> recording_events;
    std::optional<dsp::recorder::RecorderBus> bus;
    Lockstep steps;
    bool lockstep = false;
    std::vector<std::string> failures;
    std::optional<audio_engine::SegmentEngine> engine;

    explicit Rig(bool in_lockstep = false) : lockstep(in_lockstep) {
        auto [tx, rx] = lib::unbounded<core::RecordingEvent>();
        recording_events = rx;
        bus.emplace(tx);
    }
    ~Rig() {
        steps.release();
        engine.reset();
    }

    audio_engine::EngineHost engine_host() {
        audio_engine::EngineHost h;
        h.audio = &host;
        h.stream_failed = [this](const platform::audio::StreamError& error, std::uint32_t) {
            failures.push_back(error.message);
            return true;
        };
        if (lockstep) steps.attach(h);
        return h;
    }

    core::Result<audio_engine::SegmentEngine> start(audio_engine::SegmentEngineConfig config,
                                                    std::shared_ptr<dsp::window::WindowTable> table = nullptr) {
        return audio_engine::SegmentEngine::start(std::move(config), stats, std::move(table), *bus, engine_host());
    }

    audio_engine::SegmentEngine& run(audio_engine::SegmentEngineConfig config,
                                     std::shared_ptr<dsp::window::WindowTable> table = nullptr) {
        auto r = start(std::move(config), std::move(table));
        if (!r.ok()) ADD_FAILURE() << r.error();
        engine.emplace(std::move(r).value());
        if (lockstep) steps.settle();
        return *engine;
    }

    platform::audio::FakeStream& stream() { return *host.last_stream(); }

    // Renders `ms` milliseconds as interleaved stereo floats; in lockstep
    // each millisecond is followed by one pass of both schedulers.
    std::vector<float> render_ms(std::size_t ms) {
        std::vector<float> out;
        out.reserve(ms * kRate / 1000 * 2);
        for (std::size_t k = 0; k < ms; ++k) {
            const auto v = stream().pump_as<float>(kRate / 1000);
            out.insert(out.end(), v.begin(), v.end());
            if (lockstep) steps.step();
        }
        return out;
    }
};

// Largest |x| over frames [from, to) of an interleaved stereo buffer.
inline float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t i = from * 2; i < std::min(v.size(), to * 2); ++i) m = std::fmax(m, std::fabs(v[i]));
    return m;
}

// First frame from `from` whose left or right exceeds `threshold`.
inline std::optional<std::size_t> onset(const std::vector<float>& v, float threshold, std::size_t from = 0) {
    for (std::size_t f = from; f * 2 + 1 < v.size(); ++f)
        if (std::fabs(v[f * 2]) > threshold || std::fabs(v[f * 2 + 1]) > threshold) return f;
    return std::nullopt;
}

} // namespace tests::engine
