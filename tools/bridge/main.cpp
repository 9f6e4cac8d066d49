// tarvix-bridge: serves the interface and the commands on 127.0.0.1 for
// browser tests and tools. First line on standard output:
//   listening http://127.0.0.1:PORT/?token=TOKEN
#include <iostream>
#include <memory>

#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "bridge/bridge.hpp"
#include "globals/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "lib/log.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "platform/settings/store.hpp"

int main() {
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

    auto app = std::make_shared<globals::AppHandle>(globals::default_resource_dir());
    app->add_sink(std::shared_ptr<globals::EventSink>(&server.events(), [](globals::EventSink*) {}));
    // As in the desktop start-up: the audio sender is connected to nothing
    // until the audio runtime lands.
    auto stats = lib::make_cloud_stats();
    app->manage(lib::make_app_state(globals::AudioSender{}, stats));
    globals::statics::APP_HANDLE.set(app);
    static auto emitter = lib::start_cloud_stats_emitter(app, stats);

    std::cout << "listening " << server.url() << std::endl;
    server.serve();
    return 0;
}
