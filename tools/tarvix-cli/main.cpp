#include "cli.hpp"

#include "dsp/mixer/stats_emitter.hpp"
#include "globals/statics.hpp"
#include "lib/audio_start.hpp"
#include "lib/playback_state.hpp"
#include "lib/session_folders.hpp"
#include "lib/support/log.hpp"
#include "platform/jack/server.hpp"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The standard streams stay synchronised with stdio: RtAudio writes to
    // std::cerr from a JACK thread that libjack may cancel meanwhile, and an
    // unsynchronised std::cerr flushes in a noexcept destructor, where the
    // cancellation ends the process.
    lib::log::init();
    std::vector<std::string> args(argv + 1, argv + argc);
    bool cloud_stats = false;
    std::optional<std::string> audio;
    // Leading options, in any order.
    while (!args.empty()) {
        if (args.front() == "--cloud-stats") {
            cloud_stats = true;
            args.erase(args.begin());
        } else if (args.front() == "--audio" && args.size() >= 2 && (args[1] == "null" || args[1] == "rtaudio")) {
            audio = args[1];
            args.erase(args.begin(), args.begin() + 2);
        } else {
            break;
        }
    }
    // Before any command, so a run never sees folders of ended runs; the
    // contract listing touches nothing.
    if (args.empty() || args.front() != "commands") lib::remove_abandoned_session_folders();
    auto app = audio ? tarvix_cli::install_app(std::cout, lib::start_audio_side(lib::make_audio_host(*audio)))
                     : tarvix_cli::install_app(std::cout);
    std::unique_ptr<dsp::mixer::CloudStatsEmitter> emitter;
    if (cloud_stats) {
        auto stats = globals::statics::with_state([](const globals::VqmAppState& s) { return s.cloud_stats; });
        emitter = lib::start_cloud_stats_emitter(app, std::move(stats));
    }
    int status = tarvix_cli::run(args, tarvix_cli::real_backend(app), std::cin, std::cout, std::cerr);
    std::cout.flush();
    // Detached workers may still hold the state; leave without tearing down,
    // once the JACK clients are out of their server's graph.
    platform::jack::leave_server();
    std::_Exit(status);
}
