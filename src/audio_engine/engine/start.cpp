// SegmentEngine::start: per-segment lists, control cells, device and buffer
// sizes, the sequencers and slots, both scheduler threads, the mixer, the
// recorder tap and the stream.
#include "audio_engine/engine/engine_math.hpp"
#include "audio_engine/engine/engine_state.hpp"
#include "audio_engine/engine/free_memory.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/mixer/cloud_scheduler.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/segment_mixer.hpp"

#include <stdexcept>

namespace audio_engine {

using namespace dsp;
namespace pa = platform::audio;

namespace {

constexpr const char* kSpawnFailed = "failed to spawn thread";

// Takes the ranges, the audio and possibly the matcher out of config by moving, so the caller must
// not read those afterwards. The lists it builds hold one entry per segment, whatever length the
// config gave.
EngineSegments build_segments(SegmentEngineConfig& config) {
    EngineSegments s;
    // Counted before the move on the next line empties config.segments.
    const std::size_t n = config.segments.size();
    s.ranges = std::move(config.segments);
    s.audio = std::move(config.audio);
    s.params = mixer::SegmentParams(n);
    for (std::size_t i = 0; i < n; ++i) s.params.set_pan(i, i < config.pans.size() ? config.pans[i] : 0.0f);
    s.rms = fit_rms(config.rms, n);
    s.slots = fit_slots(config.slot_index, n);
    auto [x, r] = normalise_points(config.points, n);
    s.point_x = std::move(x);
    s.point_radius = std::move(r);
    s.largest_rms = largest_rms(s.rms);
    // Made once here for both schedulers, unless it was made before.
    if (config.concat && config.concat->segments() == s.ranges)
        s.concat = std::move(config.concat);
    else
        s.concat = std::make_shared<const mixer::ConcatMatcher>(
            s.audio ? std::span<const float>(s.audio->mid) : std::span<const float>(), s.ranges);
    return s;
}

std::shared_ptr<graph::Sequencer> sequencer(std::size_t channels, double rate) {
    auto seq = std::make_shared<graph::Sequencer>(channels);
    seq->set_sample_rate(rate);
    return seq;
}

// Threads already started end before a failure leaves the start.
[[noreturn]] void spawn_failed(SegmentEngine::State& s) {
    // Cleared before the joins: the schedulers were handed the running cell, and a join waits
    // until its thread has ended.
    s.clear_running();
    s.cloud_thread.join();
    s.loop_thread.join();
    throw std::runtime_error(kSpawnFailed);
}

} // namespace

SegmentEngine::SegmentEngine(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Leaves the source with a null s_, which the destructor and the move assignment both test for.
SegmentEngine::SegmentEngine(SegmentEngine&&) noexcept = default;
// Stops the engine being replaced before its state is destroyed. Free memory is handed back only
// if there was an old engine; moving into an empty one frees nothing worth returning.
SegmentEngine& SegmentEngine::operator=(SegmentEngine&& other) noexcept {
    if (this != &other) {
        const bool dropped = s_ != nullptr;
        if (dropped) stop();
        s_ = std::move(other.s_);
        if (dropped) return_free_memory();
    }
    return *this;
}
// What an engine frees (its delay lines, sequencers and matchers, and the
// window tables it was the last to hold) goes back to the system with it.
SegmentEngine::~SegmentEngine() {
    if (!s_) return;
    stop();
    // Reset by hand, because members are otherwise destroyed after this body, too late for the
    // call below to return their memory.
    s_.reset();
    return_free_memory();
}

// Builds the whole engine inside a State and wraps it in a SegmentEngine once the stream plays.
// Device and stream problems come back as an error Result, while a scheduler thread that cannot be
// started throws std::runtime_error.
core::Result<SegmentEngine> SegmentEngine::start(SegmentEngineConfig config,
                                                 std::shared_ptr<mixer::CloudStats> cloud_stats,
                                                 std::shared_ptr<window::WindowTable> window_table,
                                                 const recorder::RecorderBus& recorder, EngineHost host) {
    auto s = std::make_unique<State>();
    // Checked before the window cells and the state take it, so both hold the same table or both
    // hold none.
    window_table = playable_table(std::move(window_table));
    const bool pingpong = config.pingpong;
    s->segments = build_segments(config);
    s->cells.pingpong.store(pingpong);
    s->cells.window = mixer::WindowParams(window_table);
    s->window_table = window_table;
    s->cloud_stats = cloud_stats;
    // Reset before either scheduler starts, so no count of the new run is lost.
    if (cloud_stats) cloud_stats->reset();
    auto& c = s->cells;
    const auto& seg = s->segments;

    // Device.
    if (!host.audio) return core::err("No default output device");
    // No thread runs yet, so failures up to the first spawn can simply return.
    auto device = host.audio->default_output_device();
    if (!device) return core::err("No default output device");
    auto device_config = device->default_output_config();
    if (!device_config) return std::move(device_config).take_error();
    const pa::DeviceConfig dc = device_config.value();
    const BufferChoice buffers = choose_buffer(dc.buffer_sizes);
    const pa::StreamConfig stream_config{dc.channels, dc.sample_rate, buffers.buffer_frames};
    const double out_rate = static_cast<double>(dc.sample_rate);
    // Without audio the output rate stands in, which makes the ratio of source to output rate 1.
    const double source_rate = seg.audio ? static_cast<double>(seg.audio->sample_rate) : out_rate;
    s->sample_rate = dc.sample_rate;
    s->block_capacity = buffers.block_capacity;

    // Sequencers and slots.
    auto grain_seq = sequencer(2, out_rate);
    auto cloud_env_seq = sequencer(1, out_rate);
    // Each sequencer travels with its own mutex by shared pointer, so the copies given to the loop
    // scheduler lock the same mutex as push_sound.
    for (auto& f : s->front_sequencers) f = {std::make_shared<std::mutex>(), sequencer(2, out_rate)};
    mixer::MixerBuses buses;
    for (std::size_t k = 0; k < kSlots; ++k) {
        s->slots[k] = std::make_unique<graph::Slot>(2, 2, std::make_unique<graph::Pass>(2));
        // The slot stays in the state while its render half goes to the mixer. That half gets its
        // rate and its allocation here, before any stream exists to call it.
        auto fx = s->slots[k]->take_render();
        fx->set_sample_rate(out_rate);
        fx->allocate();
        buses.slot_effects[k] = std::move(fx);
    }
    loop_scheduler::GuardedSequencer loop_env{std::make_shared<std::mutex>(), sequencer(1, out_rate)};
    // The render ends move into the buses for the mixer; the sequencers themselves stay with the
    // schedulers and the state, which push to them.
    buses.grain_bus = grain_seq->take_render();
    buses.cloud_envelope = cloud_env_seq->take_render();
    for (std::size_t k = 0; k < kSlots; ++k) buses.slot_buses[k] = s->front_sequencers[k].sequencer->take_render();
    buses.loop_envelope = loop_env.sequencer->take_render();

    // What both schedulers are handed.
    mixer::SchedulerShared shared_inputs;
    shared_inputs.audio = seg.audio;
    shared_inputs.segments = seg.ranges;
    shared_inputs.segment_rms = seg.rms;
    shared_inputs.segment_pos_x = seg.point_x;
    shared_inputs.segment_radius = seg.point_radius;
    shared_inputs.segment_slots = seg.slots;
    shared_inputs.window = c.window;
    shared_inputs.stats = cloud_stats;
    shared_inputs.layer_rates = c.layer_rates;
    shared_inputs.stereo_width = c.stereo_width;
    shared_inputs.pingpong = c.pingpong;
    shared_inputs.bpm_align = c.bpm_align;
    shared_inputs.global_bpm = c.global_bpm;
    shared_inputs.grid_anchor = c.grid_anchor;
    shared_inputs.running = c.running;
    shared_inputs.source_rate = source_rate;
    shared_inputs.output_rate = out_rate;
    shared_inputs.concat = seg.concat;

    // Cloud scheduler.
    {
        mixer::CloudSchedulerConfig cc;
        // Assigns just the base part, leaving the cloud scheduler's own fields to be filled below.
        // It copies, since the loop scheduler still needs shared_inputs.
        static_cast<mixer::SchedulerShared&>(cc) = shared_inputs;
        cc.grain_sequencer = grain_seq;
        cc.cloud_envelope_sequencer = cloud_env_seq;
        cc.params = seg.params;
        cc.cloud = c.cloud;
        cc.cloud_clock = c.cloud_clock;
        cc.cloud_reset = c.cloud_reset;
        cc.cloud_env_active = c.cloud_env_active;
        // The budget is the loudest segment's rms: values of 0.2 and 0.5 give 0.5.
        cc.load_budget = seg.largest_rms;
        auto thread = mixer::CloudScheduler::spawn(std::move(cc), host.cloud_sleep, host.start_thread);
        // Throws, so value() below is reached only with a started thread.
        if (!thread) spawn_failed(*s);
        s->cloud_thread = std::move(thread).value();
    }

    // Front events and the loop scheduler.
    auto [front_tx, front_rx] = lib::unbounded<loop_scheduler::FrontEvent>();
    // The state keeps both ends: the sender for register_front_event and a receiver for
    // front_events().
    s->front_tx = front_tx;
    s->front_rx = front_rx;
    {
        loop_scheduler::LoopSchedulerConfig lc;
        // The last use of shared_inputs, so it can be moved; the cloud scheduler's copy has to
        // come first.
        static_cast<mixer::SchedulerShared&>(lc) = std::move(shared_inputs);
        lc.front_events = front_rx;
        lc.slot_sequencers = s->front_sequencers;
        lc.envelope_sequencer = loop_env;
        lc.segment_params = seg.params;
        lc.cloud_enabled = c.cloud.enabled;
        lc.density = c.cloud.density;
        lc.iris = c.cloud.iris;
        lc.loop_overlap = c.loop_overlap;
        lc.loudest_index = c.focus_index;
        lc.loudest_level = c.focus_level;
        lc.loop_reset = c.loop_reset;
        lc.loop_clock = c.loop_clock;
        lc.loop_env_active = c.loop_env_active;
        auto thread = loop_scheduler::LoopScheduler::spawn(std::move(lc), host.loop_sleep, host.start_thread);
        // The cloud thread is already running here, so it has to be stopped and joined before the
        // throw.
        if (!thread) spawn_failed(*s);
        s->loop_thread = std::move(thread).value();
    }

    // From here a failure leaves after both threads have ended.
    auto fail = [&s](core::Error e) -> core::Result<SegmentEngine> {
        s->clear_running();
        s->cloud_thread.join();
        s->loop_thread.join();
        return e;
    };

    // Mixer.
    mixer::MixerShared shared;
    shared.segment_params = seg.params;
    shared.cloud = c.cloud;
    shared.stats = cloud_stats;
    shared.output_gain = c.output_gain;
    shared.density_gain = c.density_gain;
    shared.loop_clock = c.loop_clock;
    shared.cloud_clock = c.cloud_clock;
    shared.layer_rates = c.layer_rates;
    shared.oversampling_mode = c.window.oversampling_mode;
    shared.loop_env_active = c.loop_env_active;
    shared.cloud_env_active = c.cloud_env_active;
    auto mixer =
        std::make_unique<mixer::SegmentMixer>(seg.ranges, seg.rms, source_rate, std::move(shared), std::move(buses));
    mixer->set_sample_rate(out_rate);

    // Recorder and its tap.
    auto tap = link_recorder(recorder, *s);
    // Noted before the tap moves into the setup. A null tap is not a failure; the engine starts
    // without one.
    s->has_tap = tap != nullptr;

    // Stream.
    stream::StreamSetup setup;
    setup.errors.send = std::move(host.stream_failed);
    setup.errors.expected_sample_rate = dc.sample_rate;
    setup.config = stream_config;
    setup.device_channels = dc.channels;
    setup.mixer = std::move(mixer);
    // The stream watches its own flag, not cells.running, which is why clear_running has to clear
    // both.
    setup.running = s->stream_running;
    setup.delay_time = c.delay_time;
    setup.limiter_mix = c.limiter_mix;
    setup.delay_tone = c.delay_tone;
    setup.delay_feedback = c.delay_feedback;
    setup.delay_mix = c.delay_mix;
    setup.tap = std::move(tap);
    // The same capacity the state recorded, so both agree on the largest block.
    setup.block_capacity = buffers.block_capacity;
    // Both schedulers are running by now, so this goes through fail instead of returning directly.
    if (dc.format != pa::SampleFormat::I16 && dc.format != pa::SampleFormat::U16 && dc.format != pa::SampleFormat::F32)
        return fail(core::err("Unsupported sample format"));
    auto built = stream::build_stream(*device, dc.format, std::move(setup));
    if (!built) return fail(std::move(built).take_error());
    // Stored before play() so that, if playing fails, the stream is closed with the state, ahead
    // of the members declared before it.
    s->stream = std::move(built).value();
    if (auto played = s->stream->play(); !played) return fail(std::move(played).take_error());

    // Hands the state over to the engine, whose destructor from now on does the stopping that fail
    // did until here.
    return SegmentEngine(std::move(s));
}

} // namespace audio_engine
