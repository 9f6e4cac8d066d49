/*
 * Runs merges on one worker thread ahead of the start that will want them, as a small state
 * machine under one mutex. A request moves it from Empty to Waiting, the worker moves it on to
 * Running and then to Made, and a drop or a take of other inputs puts it back to Empty. A job in
 * progress is not waited for when it is replaced: the cancel flag tells it to stop early. The
 * generation number it took along tells the worker, once it is back with a result, whether that
 * result is still the one asked for.
 */
#include "core/audio_runtime/merge_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace core::audio_runtime {

// Held through a unique_ptr, so its address stays the same when the MergeAhead is moved; the
// thread uses `this` for as long as it runs.
struct MergeAhead::Worker {
    // Empty: nothing asked for, or nothing usable came of it. Waiting: inputs_ is set and the
    // worker has not picked it up. Running: the worker merges a copy of inputs_ without the lock.
    // Made: made_ holds the audio.
    enum class Phase { Empty, Waiting, Running, Made };

    ~Worker();
    void request(MergeInputs inputs, MergedAhead made);
    void drop();
    MergedAhead take(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                     bool burn_fades, bool drop_other);
    void wait_idle();
    void run();
    bool same_inputs(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                     bool burn_fades) const;
    bool same_inputs(const MergeInputs& inputs) const;
    // Under the lock: cancels the job in progress and forgets the rest.
    void forget();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Empty;
    // The records are held while the job waits or runs, then only weakly
    // (as the decode cache's memo does), so the cache may still evict them.
    MergeInputs inputs_;
    // In the order of the request's records. The comparisons read these and not inputs_.records,
    // which is emptied once the audio is made.
    std::vector<std::weak_ptr<const audio_io::AudioData>> weak_records_;
    MergedAhead made_;                // when Made
    std::atomic<bool> cancel_{false}; // the running job is no longer wanted
    std::uint64_t generation_ = 0;    // bumped by every request and drop
    bool quit_ = false;
    // Atomic because merges() reads it without the lock.
    std::atomic<std::uint64_t> merges_{0};
    std::thread worker_; // started at the first request
};

MergeAhead::MergeAhead() : w_(std::make_unique<Worker>()) {}
MergeAhead::~MergeAhead() = default;
MergeAhead::MergeAhead(MergeAhead&&) noexcept = default;
MergeAhead& MergeAhead::operator=(MergeAhead&&) noexcept = default;

void MergeAhead::request(MergeInputs inputs, MergedAhead made) { w_->request(std::move(inputs), std::move(made)); }
void MergeAhead::drop() { w_->drop(); }
MergedAhead MergeAhead::take(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                             bool burn_fades) {
    return w_->take(records, sources, burn_fades, true);
}
MergedAhead MergeAhead::find(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                             bool burn_fades) {
    return w_->take(records, sources, burn_fades, false);
}
void MergeAhead::wait_idle() { w_->wait_idle(); }
std::uint64_t MergeAhead::merges() const { return w_->merges_.load(); }

MergeAhead::Worker::~Worker() {
    {
        // Set under the lock, so the worker cannot test quit_, miss the change and then sleep
        // through the notify. The cancel flag shortens a merge in progress, and the join keeps the
        // members alive until run() has returned.
        std::lock_guard lock(mutex_);
        quit_ = true;
        cancel_.store(true);
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void MergeAhead::Worker::forget() {
    // Only a running job needs the flag; the worker clears it again when it picks up the next one.
    if (phase_ == Phase::Running) cancel_.store(true);
    ++generation_;
    phase_ = Phase::Empty;
    inputs_ = MergeInputs{};
    weak_records_.clear();
    made_ = {};
}

void MergeAhead::Worker::request(MergeInputs inputs, MergedAhead made) {
    MergedAhead released; // freed after the lock is let go
    {
        std::lock_guard lock(mutex_);
        // The same inputs are already waiting, being merged or made, so the work goes on
        // undisturbed. A `made` handed in with them is not used.
        if (phase_ != Phase::Empty && same_inputs(inputs)) return;
        released = std::move(made_);
        forget();
        // Before the move below, which empties inputs.records.
        weak_records_.assign(inputs.records.begin(), inputs.records.end());
        inputs_ = std::move(inputs);
        if (made.audio) {
            made_ = std::move(made);
            // The audio is there already, so the worker is neither started nor woken, and the
            // records are held only weakly from here on.
            inputs_.records.clear();
            phase_ = Phase::Made;
            return;
        }
        phase_ = Phase::Waiting;
        if (!worker_.joinable()) {
            try {
                // The new thread blocks on the mutex until this scope ends; it then finds the
                // phase Waiting and needs no notify to begin.
                worker_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                forget(); // no thread to be had: starts merge as before
                return;
            }
        }
    }
    changed_.notify_all();
}

void MergeAhead::Worker::drop() {
    MergedAhead released;
    {
        std::lock_guard lock(mutex_);
        released = std::move(made_);
        forget();
    }
    changed_.notify_all();
}

MergedAhead MergeAhead::Worker::take(std::span<const audio_io::AudioDataPtr> records,
                                     std::span<const MergeSource> sources, bool burn_fades, bool drop_other) {
    MergedAhead released;
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::Empty) return {};
    if (!same_inputs(records, sources, burn_fades)) {
        if (!drop_other) return {};
        released = std::move(made_);
        forget();
        lock.unlock();
        changed_.notify_all();
        return {};
    }
    // Reached with matching inputs, so the wait is for the worker to finish them. Empty ends it
    // too: the merge failed or had nothing to play, and the caller gets null and merges for
    // itself.
    changed_.wait(lock, [&] { return phase_ == Phase::Made || phase_ == Phase::Empty; });
    // A copy of the shared pointers; the result stays here for a later start over the same inputs.
    return phase_ == Phase::Made ? made_ : MergedAhead{};
}

void MergeAhead::Worker::wait_idle() {
    std::unique_lock lock(mutex_);
    // A cancelled job the worker is still winding up does not count, since forget() has already
    // set the phase to Empty.
    changed_.wait(lock, [&] { return phase_ != Phase::Waiting && phase_ != Phase::Running; });
}

bool MergeAhead::Worker::same_inputs(std::span<const audio_io::AudioDataPtr> records,
                                     std::span<const MergeSource> sources, bool burn_fades) const {
    if (burn_fades != inputs_.burn_fades || records.size() != weak_records_.size() ||
        sources.size() != inputs_.segments.size())
        return false;
    // The null test comes first: an expired weak record locks to null and would otherwise equal a
    // null record.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records[i] || weak_records_[i].lock() != records[i]) return false;
    // Of each source only the segments are compared; its levels, points and pans change no merged
    // sample.
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!std::equal(sources[i].segments.begin(), sources[i].segments.end(), inputs_.segments[i].begin(),
                        inputs_.segments[i].end()))
            return false;
    return true;
}

bool MergeAhead::Worker::same_inputs(const MergeInputs& inputs) const {
    if (inputs.burn_fades != inputs_.burn_fades || inputs.records.size() != weak_records_.size() ||
        inputs.segments != inputs_.segments)
        return false;
    for (std::size_t i = 0; i < inputs.records.size(); ++i)
        if (!inputs.records[i] || weak_records_[i].lock() != inputs.records[i]) return false;
    return true;
}

// Holds the lock except while it merges or frees a large result, so requests and drops get in
// during the long parts.
void MergeAhead::Worker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || phase_ == Phase::Waiting; });
        if (quit_) return;
        phase_ = Phase::Running;
        // The cleared flag, the generation and the copy of the inputs are taken under one hold of
        // the lock. A request or drop that comes later therefore both sets the flag and changes
        // the number.
        cancel_.store(false);
        const std::uint64_t generation = generation_;
        // A copy, which keeps the records alive through the merge even when forget() clears
        // inputs_ meanwhile.
        const MergeInputs job = inputs_;
        lock.unlock();

        MergedAhead made;
        try {
            // Only audio and segments are filled in, since the other lists are not part of what is
            // kept. There must be one segment list per record.
            std::vector<MergeSource> sources(job.records.size());
            for (std::size_t i = 0; i < sources.size(); ++i) {
                sources[i].audio = job.records[i].get();
                sources[i].segments = job.segments[i];
            }
            MergedSources merged = merge_sources(sources, &cancel_);
            // A cancelled merge is incomplete, and one without segments or frames has nothing to
            // play. Either way `made.audio` stays null.
            if (!cancel_.load() && !merged.segments.empty() && merged.frames != 0) {
                made.audio = merged_audio(merged, job.burn_fades);
                if (!cancel_.load()) {
                    // The engine's segment ranges: the merged segments as pairs.
                    std::vector<dsp::mixer::SegmentRange> ranges;
                    ranges.reserve(merged.segments.size());
                    for (const auto& seg : merged.segments) ranges.emplace_back(seg.start, seg.end);
                    // Built over the samples in `made.audio`, because merged_audio() has moved
                    // them out of `merged`.
                    made.concat = std::make_shared<const dsp::mixer::ConcatMatcher>(made.audio->mid, std::move(ranges));
                }
            }
        } catch (...) {
            made = {}; // out of memory, say: a start merges (and fails) as it would have
        }

        lock.lock();
        // If the job was taken at generation 4 and a request came in since, the number is 5 and
        // the phase is Waiting for the new inputs. This result is then left out and the next round
        // picks up the new job.
        if (generation == generation_ && phase_ == Phase::Running) {
            // The destructor sets the flag without a new generation, so the flag is tested as
            // well.
            if (made.audio && !cancel_.load()) {
                made_ = std::move(made);
                inputs_.records.clear();
                phase_ = Phase::Made;
                merges_.fetch_add(1);
            } else {
                forget(); // nothing to play: a start merges (and reports) as before
            }
        }
        // Still set only when the result was not moved into made_.
        if (made.audio) { // not wanted any more: freed before the next job begins
            lock.unlock();
            made = {};
            lock.lock();
        }
        changed_.notify_all();
    }
}

} // namespace core::audio_runtime
