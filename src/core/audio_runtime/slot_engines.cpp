/*
 * Builds engine configurations from one loaded slot or from several sources, swaps the running
 * engine for the new one and pushes the runtime settings into it. Both starts get their samples
 * through one lookup that reuses merged audio where it can and merges otherwise. The running
 * engine has to survive until that lookup is over, because its cut-point matcher may be reused; it
 * is then stopped before the next one starts. The caller's engine optional is therefore empty
 * after a failed start.
 */
#include "core/audio_runtime/slot_engines.hpp"

#include "core/audio_io/cache.hpp"
#include "core/audio_runtime/merge.hpp"

#include <algorithm>
#include <ostream>

namespace core::audio_runtime {

namespace {

using audio_engine::SegmentEngine;
using audio_engine::SegmentEngineConfig;

// Keeps the segment order, because the result is also compared element by element with the running
// engine's ranges to decide whether its matcher still fits.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_of(std::span<const Segment> segments) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.emplace_back(s.start, s.end);
    return out;
}

std::vector<std::pair<float, float>> pairs_of(std::span<const Point> points) {
    std::vector<std::pair<float, float>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.emplace_back(p[0], p[1]);
    return out;
}

// Empties the caller's optional before stopping, so no half-stopped engine is visible there. The
// reset is needed because moving from an optional leaves it holding a moved-from value.
void stop_running(std::optional<SegmentEngine>& engine) {
    if (!engine) return;
    std::optional<SegmentEngine> old = std::move(engine);
    engine.reset();
    old->stop();
}

// Moves the host out of the context, so a context serves one start. Its settings and window table
// stay usable for the push that follows.
core::Result<SegmentEngine> start_engine(SegmentEngineConfig config, StartContext& context) {
    return SegmentEngine::start(std::move(config), context.cloud_stats, context.window_table, context.recorder,
                                std::move(context.host));
}

} // namespace

// Expects an engine that has already started; both start paths call it straight after storing the
// engine.
void apply_runtime_settings_to_engine(SegmentEngine& e, const RuntimeSettings& s, WindowTableShare table) {
    e.set_pingpong(s.pingpong);
    e.set_loop_overlap(s.loop_overlap);
    e.request_loop_reset();
    e.set_cloud_mode(s.cloud_enabled); // acts only on a change
    e.set_cloud_density(s.cloud_density);
    e.set_cloud_cost(s.cloud_cost);
    e.set_cloud_iris(s.cloud_iris);
    e.set_delay_div(s.delay_div);
    e.set_delay_tone(s.delay_tone);
    e.set_delay_feedback(s.delay_feedback);
    e.set_delay_mix(s.delay_mix);
    e.set_reverb_send(s.reverb_send);
    e.set_reverb_mix(s.reverb_mix);
    e.set_max_grains(s.max_grains);
    e.set_bpm_align(s.bpm_align);
    e.set_zero_cross_snap(s.zero_cross_snap);
    e.set_global_bpm(s.bpm);
    for (std::size_t slot = 0; slot < s.layer_rates.size(); ++slot) e.set_layer_rate(slot, s.layer_rates[slot]);
    e.set_oversampling_mode(s.oversampling_mode);
    e.set_limiter_enabled(s.limiter_enabled);
    e.set_window_duration(s.window_duration);
    e.set_window_deviation(s.window_duration_deviation);
    e.set_use_segment_duration(s.use_segment_duration);
    e.set_output_attenuation(s.output_atten_db);
    e.set_stereo_width(s.stereo_width);
    e.set_window_table(std::move(table));
    // Asked for again after the last setter, so a reset is also pending once the whole set of
    // values is in place.
    e.request_loop_reset();
}

namespace {

// The audio an engine over `sources` (borrowing `records`, in merge order)
// plays, with the lists merged over them. `concat` is the running engine's
// matcher when it plays the same audio over the same merged segments.
struct PlaybackAudio {
    audio_io::AudioDataPtr audio;
    std::shared_ptr<const dsp::mixer::ConcatMatcher> concat;
    MergedSources lists;
};

// Selects which MergeAhead call looks up the audio made ahead: the multi-source start uses Take,
// the single-slot start Find.
enum class AheadUse { Take, Find };

// Tries the cheapest source first: remembered merge, audio that needs no merge, audio made ahead,
// then a merge here. `records[i]` must belong to `sources[i]`, and the records must stay alive
// throughout, since the sources hold plain pointers to them.
PlaybackAudio playback_audio(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                             bool burn_fades, const std::optional<SegmentEngine>& engine, RuntimeDecodeCache& cache,
                             MergeAhead* ahead, AheadUse use) {
    PlaybackAudio out;
    // The same records and segments as the engine's audio made last time
    // give the same samples: take them again, and merge only the lists.
    out.audio = cache.merged.find(records, sources, burn_fades);
    if (!out.audio) out.audio = unmerged_audio(records, burn_fades);
    // Else the loaded slots' audio merged ahead, when these are its inputs.
    bool made_ahead = false;
    if (!out.audio && ahead) {
        MergedAhead made = use == AheadUse::Take ? ahead->take(records, sources, burn_fades)
                                                 : ahead->find(records, sources, burn_fades);
        out.audio = std::move(made.audio);
        out.concat = std::move(made.concat);
        made_ahead = out.audio != nullptr;
    }
    // Counted before the lists are examined, so a start whose lists turn out empty is counted as
    // well.
    if (!out.audio) ++cache.start_merges;
    // With the samples in hand the lists alone are enough; otherwise the result must also carry
    // what merged_audio needs below.
    out.lists = out.audio ? merge_segment_lists(sources) : merge_sources(sources);
    // Its cut-point matcher too, over the same merged segments.
    if (out.audio && !out.concat && engine && engine->segments().audio == out.audio &&
        engine->segments().ranges == ranges_of(out.lists.segments))
        out.concat = engine->segments().concat;
    // Audio made ahead enters the merged cache too, so a later start over the same inputs can find
    // it there without `ahead`.
    if (made_ahead) cache.merged.remember(records, sources, burn_fades, out.audio);
    // Without segments or frames the audio stays null. The single-slot start then falls back to
    // the slot's record, and the multi-source start gives up.
    if (!out.audio && !out.lists.segments.empty() && out.lists.frames != 0) {
        out.audio = merged_audio(out.lists, burn_fades);
        cache.merged.remember(records, sources, burn_fades, out.audio);
    }
    return out;
}

} // namespace

StartOutcome activate_slot_engine(std::uint8_t slot, std::uint32_t /*fade_ms*/, const SourceSlots& slots,
                                  std::optional<SegmentEngine>& engine, std::optional<std::uint8_t>& active_slot,
                                  StartContext context, std::ostream& err, RuntimeDecodeCache& cache,
                                  MergeAhead* ahead) {
    // An empty or out-of-range slot returns before anything is touched: the running engine plays
    // on, and the outcome carries no error.
    if (slot >= slots.size() || !slots[slot]) return {};
    const SourceSlotState state = *slots[slot];

    SegmentEngineConfig config;
    config.segments = ranges_of(state.segments);
    config.pans = state.pans;
    config.rms = state.rms;
    if (state.points) config.points = pairs_of(*state.points);
    // One entry per segment, all naming this slot: slot 2 with three segments gives {2, 2, 2}.
    config.slot_index = std::vector<std::uint8_t>(state.segments.size(), slot);
    config.pingpong = state.pingpong;
    // The merged audio of this one record is its faded copy: a slot whose
    // segments reach past its end keeps its own (unclipped) segment list,
    // so the engine makes its own cut-point matcher over it.
    const audio_io::AudioDataPtr records[] = {state.audio};
    // The rms, points and pans stay unset because the merged lists are discarded here; the
    // configuration takes them from the slot itself.
    MergeSource source;
    source.slot = slot;
    source.audio = state.audio.get();
    source.segments = state.segments;
    if (state.audio)
        config.audio =
            playback_audio(records, {&source, 1}, state.burn_fades, engine, cache, ahead, AheadUse::Find).audio;
    if (!config.audio) config.audio = state.audio; // no samples: nothing to fade
    // Must come after playback_audio, which reads the running engine's segments.
    stop_running(engine);

    auto started = start_engine(std::move(config), context);
    if (!started) {
        err << "[audio/start_engine_for_slot/fail] slot=" << static_cast<unsigned>(slot) << " error=" << started.error()
            << std::endl;
        return StartOutcome{false, 0, started.error()};
    }
    engine.emplace(std::move(started).value());
    apply_runtime_settings_to_engine(*engine, context.settings, context.window_table);
    // Set on success alone, so a failed start leaves the previous number in place although no
    // engine runs.
    active_slot = slot;
    return StartOutcome{true, context.engine_id, std::nullopt};
}

// With a slot given, that slot alone is checked; without one, the first loaded slot with the same
// file wins. Any other case goes to the decode cache, whose error is passed back to the caller.
core::Result<audio_io::AudioDataPtr> playback_record(const SourceSlots& slots, std::optional<std::size_t> slot,
                                                     const std::string& path, RuntimeDecodeCache& cache) {
    // Another spelling of the same file counts too.
    const auto loaded_from_path = [&](const std::optional<SourceSlotState>& state) {
        // Plain path equality is tested first, so the cache keys are computed just for paths that
        // differ in spelling.
        return state && state->audio &&
               (state->path == path || audio_io::cache_key(state->path) == audio_io::cache_key(path));
    };
    if (slot) {
        if (*slot < slots.size() && loaded_from_path(slots[*slot])) return slots[*slot]->audio;
    } else {
        for (const auto& state : slots)
            if (loaded_from_path(state)) return state->audio;
    }
    return cache.get(path);
}

StartOutcome start_multi_source_engine(std::span<const MultiSourceSlot> sources, const SourceSlots& slots,
                                       std::optional<SegmentEngine>& engine, StartContext context,
                                       RuntimeDecodeCache& cache, bool segment_burn_fades, std::ostream& err,
                                       MergeAhead* ahead) {
    // Shares of the decoded records stay alive until the merge has copied
    // them, and keep the cache from evicting them meanwhile; they also name
    // the inputs of the merged audio.
    std::vector<audio_io::AudioDataPtr> decoded;
    std::vector<MergeSource> merge_input;
    decoded.reserve(sources.size());
    merge_input.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const MultiSourceSlot& src = sources[i];
        auto audio = playback_record(slots, src.slot_at(i), src.path, cache);
        // Skipping adds to neither list, so they stay paired: if source 1 of 0, 1, 2 fails, entry
        // 1 of both lists describes source 2, which still asks for slot_at(2).
        if (!audio) continue; // left out silently; its position still counts
        decoded.push_back(std::move(audio).value());
        MergeSource m;
        m.slot = capped_slot(src.slot_at(i));
        // Stays valid as `decoded` grows, since the vector moves the shares and not the records
        // they own.
        m.audio = decoded.back().get();
        m.segments = src.segments;
        // These three point into the caller's `sources`, which must outlive the merge; null means
        // the source brought no such list.
        m.rms = src.rms ? &*src.rms : nullptr;
        m.points = src.points ? &*src.points : nullptr;
        m.pans = src.pans ? &*src.pans : nullptr;
        merge_input.push_back(m);
    }
    PlaybackAudio playback =
        playback_audio(decoded, merge_input, segment_burn_fades, engine, cache, ahead, AheadUse::Take);
    MergedSources& merged = playback.lists;

    // Unlike an empty slot in activate_slot_engine, this ends the running engine. The outcome has
    // no error, so it counts as nothing started and not as a failure.
    if (merged.segments.empty() || merged.frames == 0) {
        err << "[start_multi/abort] merged_segments=" << merged.segments.size() << " merged_samples=" << merged.frames
            << std::endl;
        stop_running(engine);
        return {};
    }
    // The samples are settled by now and `playback` holds its own share of them, so these shares
    // are released before the new engine starts.
    decoded.clear();
    stop_running(engine);

    SegmentEngineConfig config;
    config.segments = ranges_of(merged.segments);
    config.pans = std::move(merged.pans);
    config.rms = std::move(merged.rms);
    config.points = pairs_of(merged.points);
    config.slot_index = std::move(merged.slot_index);
    config.audio = std::move(playback.audio);
    config.pingpong = context.settings.pingpong;
    config.concat = std::move(playback.concat);

    // Read before the configuration is moved into the start, for the log line at the end.
    const std::size_t count = config.segments.size();
    auto started = start_engine(std::move(config), context);
    if (!started) {
        err << "[start_multi/fail] SegmentEngine::start failed error=" << started.error() << std::endl;
        err << "[start_multi/fail] SegmentEngine::start returned None" << std::endl;
        return StartOutcome{false, 0, started.error()};
    }
    engine.emplace(std::move(started).value());
    apply_runtime_settings_to_engine(*engine, context.settings, context.window_table);
    err << "[start_multi/ok] sample_rate=" << merged.sample_rate << " merged_segments=" << count
        << " slot_counts=" << bracket_list(merged.slot_counts) << std::endl;
    return StartOutcome{true, context.engine_id, std::nullopt};
}

} // namespace core::audio_runtime
