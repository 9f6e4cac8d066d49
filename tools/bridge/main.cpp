// tarvix-bridge: serves the interface and the commands on 127.0.0.1 for
// browser tests and tools. First line on standard output:
//   listening http://127.0.0.1:PORT/?token=TOKEN
#include <iostream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "bridge/bridge.hpp"
#include "globals/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "lib/audio_start.hpp"
#include "lib/log.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "platform/settings/store.hpp"

int main(int argc, char** argv) {
    // --audio null|rtaudio: the device layer of the audio runtime (null by
    // default, so tests need no sound hardware).
    std::string audio = "null";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--audio") audio = argv[i + 1];
    // Standard output carries only the address line; logs go to standard error.
    lib::log::init();
    if (!spdlog::get("webview")) spdlog::register_logger(lib::log::get("webview"));
    lib::global_dispatcher();

    static const app_context::AppContext context =
        app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon());
    static bridge::Bridge server(context, platform::settings::default_folder().string());
    if (!server.bind()) {
        std::cerr << "tarvix-bridge: cannot bind 127.0.0.1\n";
        return 1;
    }

    // As in the desktop start-up: the audio side first, then the setup hook's
    // state over it.
    static const lib::AudioSide side = lib::start_audio_side(lib::make_audio_host(audio));
    auto app = std::make_shared<globals::AppHandle>(globals::default_resource_dir());
    app->add_sink(std::shared_ptr<globals::EventSink>(&server.events(), [](globals::EventSink*) {}));
    lib::install_audio_state(app, side);
    static auto emitter = lib::start_cloud_stats_emitter(app, side.cloud_stats);

    std::cout << "listening " << server.url() << std::endl;
    server.serve();
    return 0;
}
