#pragma once
// What a SegmentEngine holds; shared by its start, controls and playback.
#include "audio_engine/engine/engine.hpp"
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"
#include "dsp/graph/slot.hpp"
#include "lib/support/channel.hpp"
#include "platform/audio/audio_host.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace audio_engine {

struct SegmentEngine::State {
    EngineSegments segments;
    EngineCells cells;
    // The stream's own running flag, cleared together with cells.running.
    std::shared_ptr<std::atomic<bool>> stream_running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
    // The engine's own table, for previews and one-shots.
    std::shared_ptr<dsp::window::WindowTable> window_table;
    std::array<loop_scheduler::GuardedSequencer, kSlots> front_sequencers;
    std::array<std::mutex, kSlots> slot_locks;
    std::array<std::unique_ptr<dsp::graph::Slot>, kSlots> slots;
    std::array<bool, kSlots> slot_oversampled{};
    lib::Sender<loop_scheduler::FrontEvent> front_tx;
    lib::Receiver<loop_scheduler::FrontEvent> front_rx; // a second reader, for front_events()
    std::shared_ptr<dsp::recorder::RecorderControl> recorder;
    bool has_tap = false;
    std::uint32_t sample_rate = 0;
    std::size_t block_capacity = 0;
    std::optional<std::size_t> loudest;
    float loudest_level = 0.0f;
    std::deque<double> preview_ends;
    EngineCounters counters;
    dsp::mixer::SchedulerThread cloud_thread;
    dsp::mixer::SchedulerThread loop_thread;
    // Last: closed first, so the render callback ends before anything it
    // reads goes away.
    std::unique_ptr<platform::audio::OutputStream> stream;

    void clear_running() {
        cells.running.store(false);
        stream_running->store(false);
    }
};

// `table`, or none when a frame holds a NaN or an infinity: such a table
// would make every envelope and windowed grain of it non-finite for as long
// as the engine keeps it, so it plays as no table (a flat window).
std::shared_ptr<dsp::window::WindowTable> playable_table(std::shared_ptr<dsp::window::WindowTable> table);

// The recorder's control into `s`, and the bus's tap when no other stream
// holds it.
std::unique_ptr<stream::RecordingTap> link_recorder(const dsp::recorder::RecorderBus& bus, SegmentEngine::State& s);

} // namespace audio_engine
