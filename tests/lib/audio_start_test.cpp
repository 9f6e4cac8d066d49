// The audio side of start-up: when start_audio_side returns, its three
// threads (recorder writer, device watcher, audio runtime) run, and they,
// get_output_sample_rate and the statistics block all work on the one
// channel, recorder and device layer it was given.
#include "lib/audio_start.hpp"

#include "commands/audio/output_host.hpp"
#include "core/audio_command/audio_command.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "globals/app_handle/event_sink.hpp"
#include "globals/statics.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ac = core::audio_command;
using namespace std::chrono_literals;

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The fake device layer, counting how often the default device is asked for
// (the watcher's first reading is the first ask), and telling its watcher of
// a return when the test says.
class CountingHost final : public platform::audio::AudioHost {
public:
    std::string name() const override { return "counting"; }
    std::unique_ptr<platform::audio::OutputDevice> default_output_device() override {
        ++asked;
        return fake.default_output_device();
    }
    std::shared_ptr<void> watch_returns(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        on_return_ = std::move(changed);
        return std::make_shared<int>(0);
    }
    void comes_back() {
        std::function<void()> tell;
        {
            std::lock_guard lock(mutex_);
            tell = on_return_;
        }
        if (tell) tell();
    }
    platform::audio::FakeHost fake;
    std::atomic<int> asked{0};

private:
    std::mutex mutex_;
    std::function<void()> on_return_;
};

// Events as "name payload" lines.
class EventLog final : public globals::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(event) + " " + payload_json);
        arrived_.notify_all();
    }
    bool wait_for(const std::string& line) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s,
                                 [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    return pred();
}

TEST(AudioSide, RunsAndIsWiredWhenStartReturns) {
    tests::support::TempDir dir;
    const std::string wav = dir.file("a.wav");
    tests::support::write_file(wav, tests::support::make_wav(tests::support::PcmFormat{48000, 1, 16},
                                                             tests::support::sine(48000, 1, 220.0, 48000.0, 0.5)));
    auto app = std::make_shared<globals::AppHandle>();
    auto events = std::make_shared<EventLog>();
    app->add_sink(events);
    globals::statics::APP_HANDLE.set(app);

    auto host = std::make_shared<CountingHost>();
    const std::size_t before = thread_count();
    lib::AudioSide side = lib::start_audio_side(host);
    EXPECT_EQ(thread_count(), before + 3); // the writer, the watcher, the runtime

    // get_output_sample_rate asks the runtime's device layer.
    auto rate = commands::audio::output_rate_query()();
    ASSERT_TRUE(rate.ok());
    EXPECT_EQ(rate.value(), 48000u);

    // The runtime takes the side's commands and tells recordings on its events.
    ASSERT_TRUE(side.audio_tx.send(ac::StartRecording{dir.file("none.wav")}).ok());
    auto refused = side.recording_events.recv_for(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, core::RecordingEvent::stopped("no_engine", dir.file("none.wav")));

    // An engine start resets the side's statistics block, and the recorder's
    // writer takes the take.
    side.cloud_stats->loop_active_idx.store(5);
    ASSERT_TRUE(side.audio_tx.send(ac::PlayPreviewAt{wav, 0.0f, 100}).ok());
    EXPECT_TRUE(eventually([&] { return side.cloud_stats->loop_active_idx.load() == -1; }));
    ASSERT_TRUE(side.audio_tx.send(ac::StartRecording{dir.file("take.wav")}).ok());
    auto started = side.recording_events.recv_for(10s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->kind, core::RecordingEvent::Kind::Started);
    ASSERT_TRUE(side.audio_tx.send(ac::StopRecording{}).ok());

    // The watcher reads the same device layer when it comes back; its rate
    // change reaches the runtime, which stops the preview engine (no slot is
    // loaded).
    ASSERT_TRUE(eventually([&] { return host->asked.load() > 0; }));
    host->fake.script().config.sample_rate = 44100;
    host->comes_back();
    EXPECT_TRUE(events->wait_for(
        R"(audio-sample-rate-changed {"previous_sample_rate":48000,"detected_sample_rate":44100,"reinitialized":false})"));

    // A start that fails reaches the interface.
    host->fake.script().has_device = false;
    ASSERT_TRUE(side.audio_tx.send(ac::PlayPreviewAt{wav, 0.0f, 100}).ok());
    EXPECT_TRUE(events->wait_for(R"(audio_start_failed {"error":"No default output device","context":"preview"})"));
}

} // namespace
