/*
 * Adapts the shared application state to the decoders' cache interface. Look-ups go through
 * with_state and insertions through with_mut_state, with one state access per call. A miss
 * followed by an insertion is therefore two accesses, and another thread may insert the same path
 * in between.
 */
#include "commands/analysis/state_store.hpp"

#include "globals/statics.hpp"

namespace commands::analysis {

namespace {

using globals::VqmAppState;
using globals::statics::with_mut_state;
using globals::statics::with_state;

class SharedDecodeStore final : public core::audio_io::DecodeCacheStore {
public:
    core::audio_io::AudioDataPtr find_audio(const std::string& path) override {
        return with_state([&](const VqmAppState& s) { return s.find_audio(path); });
    }
    void insert_audio(const std::string& path, core::audio_io::AudioDataPtr audio) override {
        with_mut_state([&](VqmAppState& s) { s.insert_audio(path, std::move(audio)); });
    }
    core::audio_io::RoughAudioPtr find_rough(const std::string& path) override {
        return with_state([&](const VqmAppState& s) { return s.find_rough(path); });
    }
    void insert_rough(const std::string& path, core::audio_io::RoughAudioPtr rough) override {
        with_mut_state([&](VqmAppState& s) { s.insert_rough(path, std::move(rough)); });
    }
};

} // namespace

core::audio_io::DecodeCacheStore& shared_decode_store() {
    // Built on the first call, which C++ makes thread-safe; the reference stays valid until static
    // objects are destroyed at exit.
    static SharedDecodeStore store;  // stateless
    return store;
}

} // namespace commands::analysis
