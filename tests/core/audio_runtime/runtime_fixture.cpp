/*
 * Puts a runtime together from in-memory parts and gives tests the means to read back what it did.
 * The constructor wires the outputs of the environment to members of the fixture, lets the caller
 * change that wiring, and only then creates the runtime with it. Commands go in through the
 * header's send; their traces are read from the string streams, the event lists and the recording
 * channel. The audio builders yield the same samples for the same arguments, so expected output
 * can be compared exactly.
 */
#include "runtime_fixture.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "lib/support/log.hpp"

#include <algorithm>
#include <cmath>

namespace core::audio_runtime::testing {

audio_io::AudioDataPtr sine_audio(std::size_t n, std::uint32_t rate) {
    auto a = std::make_shared<audio_io::AudioData>();
    a->mid.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        a->mid[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
    a->side.assign(n, 0.0f);
    a->sample_rate = rate;
    a->channels = 1;
    return a;
}

audio_io::AudioDataPtr noise_audio(std::size_t n, std::uint32_t rate, std::uint32_t seed) {
    auto a = std::make_shared<audio_io::AudioData>();
    a->mid.resize(n);
    a->side.resize(n);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same sequence each
        // time.
        x = x * 1664525u + 1013904223u;
        const float swell = 0.25f + 0.5f * static_cast<float>(i % 997) / 997.0f;
        // The top 24 bits fit a float exactly and give -0.5 to just under 0.5; with a swell of
        // 0.25 to just under 0.75, mid stays within 0.375 of zero.
        a->mid[i] = swell * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
        a->side[i] = 0.3f * a->mid[i] - 0.1f * swell;
    }
    a->sample_rate = rate;
    a->channels = 2;
    return a;
}

std::vector<analysis_types::Segment> cut(std::uint64_t frames, std::uint64_t step) {
    std::vector<analysis_types::Segment> s;
    // With 1000 frames and a step of 300 this gives 0-300, 300-600 and 600-900, then 850-1040
    // below. The step must be above 0 for the loop to advance.
    for (std::uint64_t k = 0; k + step <= frames; k += step) s.push_back({k, k + step});
    s.push_back({frames - step / 2, frames + 40});
    return s;
}

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("%l %v");
    lib::log::get(lib::log::kTargetAudioRuntime)->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = lib::log::get(lib::log::kTargetAudioRuntime)->sinks();
    // The constructor added the sink to a logger it only looked up, so it is taken out again here.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

bool LogCapture::has(const std::string& line) const {
    for (auto l : lines()) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l == line) return true;
    }
    return false;
}

RuntimeFixture::RuntimeFixture(const std::function<void(RuntimeEnv&)>& adjust) {
    RuntimeEnv env;
    env.host = host;
    env.err = &err;
    env.out = &out;
    // The callbacks keep this fixture's address, so it must stay where it was built while the
    // runtime lives.
    env.emit_rate_change = [this](const SampleRateChangeEvent& e) { events.push_back(e); };
    env.emit_start_failed = [this](const AudioStartFailedEvent& e) { start_failures.push_back(e); };
    env.emit_output_lost = [this](const AudioOutputLostEvent& e) { output_lost.push_back(e); };
    env.emit_output_restored = [this](const AudioOutputRestoredEvent& e) { output_restored.push_back(e); };
    env.decode = [this](const std::string& path) -> core::Result<audio_io::AudioDataPtr> {
        // Counted before the lookup, so failed decodes count too.
        ++decodes[path];
        auto it = files.find(path);
        if (it == files.end()) return core::err("No such file: " + path);
        return it->second;
    };
    if (adjust) adjust(env);
    dsp::recorder::RecorderBus bus(recording.first);
    auto control = bus.control();
    state = std::make_unique<RuntimeState>(channel.first, bus, recording.first, control,
                                           std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
}

namespace {
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}
} // namespace

std::vector<std::string> RuntimeFixture::err_lines() const { return split_lines(err.str()); }
std::vector<std::string> RuntimeFixture::out_lines() const { return split_lines(out.str()); }

bool RuntimeFixture::err_has(const std::string& line) const {
    const auto lines = err_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

audio_command::LoadSourceSlot RuntimeFixture::load(std::uint8_t slot, const std::string& path, std::size_t segments,
                                                   bool activate) const {
    audio_command::LoadSourceSlot c;
    c.slot = slot;
    c.path = path;
    const std::size_t n = files.at(path)->mid.size();
    // Multiplying first leaves no gap between neighbours: 22050 frames in 4 are cut at 5512, 11025
    // and 16537, and the last segment ends at 22050.
    for (std::size_t k = 0; k < segments; ++k) c.segments.push_back({k * n / segments, (k + 1) * n / segments});
    c.activate = activate;
    return c;
}

} // namespace core::audio_runtime::testing
