#pragma once
// What the audio runtime keeps per loaded source slot. Copying a slot shares
// the decoded audio and copies the lists.
#include "analysis-types/analysis_types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core::audio_io {
struct AudioData;
}

namespace core {

struct SourceSlotState {
    std::string path; // exactly as the interface passed it
    std::vector<analysis_types::Segment> segments;
    std::vector<float> pans; // empty when the load carried none
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<analysis_types::Point>> points;
    // The decoded record of the file, shared with the caches: an engine over
    // the slot alone plays it with the burn-in fades when `burn_fades` is
    // set (the setting when the slot was loaded), made at its start.
    std::shared_ptr<const core::audio_io::AudioData> audio;
    bool burn_fades = true;
    bool pingpong = false;
    // A share of the extracted session folder `path` lies in, if any: the
    // folder stays while the slot holds the path.
    std::shared_ptr<const void> folder_lease;
};

} // namespace core
