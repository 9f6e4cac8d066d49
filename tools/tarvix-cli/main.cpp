#include "cli.hpp"

#include "dsp/mixer/stats_emitter.hpp"
#include "globals/statics.hpp"
#include "lib/log.hpp"
#include "lib/playback_state.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    lib::log::init();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto app = tarvix_cli::install_app(std::cout);
    std::unique_ptr<dsp::mixer::CloudStatsEmitter> emitter;
    if (!args.empty() && args.front() == "--cloud-stats") {
        args.erase(args.begin());
        auto stats = globals::statics::with_state([](const globals::VqmAppState& s) { return s.cloud_stats; });
        emitter = lib::start_cloud_stats_emitter(app, std::move(stats));
    }
    int status = tarvix_cli::run(args, tarvix_cli::real_backend(app), std::cin, std::cout, std::cerr);
    std::cout.flush();
    // Detached workers may still hold the state; leave without tearing down.
    std::_Exit(status);
}
