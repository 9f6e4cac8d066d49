/*
 * Plain argument records, one for each cloud or effect setter. Each holds a single value that
 * starts at zero or false, and a static args() that pairs the wire name with a pointer to that
 * member. register_commands picks the record by type when it adds a command, and the matching
 * handler then reads the value. No range is checked here.
 */
#pragma once
// Wire arguments of the cloud and effect commands. get_cloud_stats reads
// lib::NoArgs.
#include "lib/dispatch/args.hpp"

#include <cstdint>

namespace commands::cloud {

struct SetCloudCostArgs {
    uint8_t cost = 0;
    // A function rather than a static data member, because the struct counts as complete inside a
    // member function body and its member pointers can be formed there.
    static auto args() { return std::tuple{lib::arg("cost", &SetCloudCostArgs::cost)}; }
};

struct SetCloudDensityArgs {
    float density = 0.0f;
    static auto args() { return std::tuple{lib::arg("density", &SetCloudDensityArgs::density)}; }
};

struct SetCloudIrisArgs {
    float iris = 0.0f;
    static auto args() { return std::tuple{lib::arg("iris", &SetCloudIrisArgs::iris)}; }
};

struct SetCloudModeArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetCloudModeArgs::enabled)}; }
};

struct SetDelayDivArgs {
    float div = 0.0f;
    static auto args() { return std::tuple{lib::arg("div", &SetDelayDivArgs::div)}; }
};

struct SetDelayFeedbackArgs {
    float feedback = 0.0f;
    static auto args() { return std::tuple{lib::arg("feedback", &SetDelayFeedbackArgs::feedback)}; }
};

struct SetDelayMixArgs {
    float mix = 0.0f;
    static auto args() { return std::tuple{lib::arg("mix", &SetDelayMixArgs::mix)}; }
};

struct SetDelayToneArgs {
    float tone = 0.0f;
    static auto args() { return std::tuple{lib::arg("tone", &SetDelayToneArgs::tone)}; }
};

struct SetMaxSimultaneousGrainsArgs {
    uint64_t max_simultaneous_grains = 0;
    static auto args() {
        // The wire key is camelCase and differs from the member name, unlike the other keys in
        // these records.
        return std::tuple{lib::arg("maxSimultaneousGrains", &SetMaxSimultaneousGrainsArgs::max_simultaneous_grains)};
    }
};

struct SetReverbMixArgs {
    float mix = 0.0f;
    static auto args() { return std::tuple{lib::arg("mix", &SetReverbMixArgs::mix)}; }
};

struct SetReverbSendArgs {
    float send = 0.0f;
    static auto args() { return std::tuple{lib::arg("send", &SetReverbSendArgs::send)}; }
};

} // namespace commands::cloud
