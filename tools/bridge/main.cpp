// tarvix-bridge: serves the interface and the commands on 127.0.0.1 for
// browser tests and tools. First line on standard output:
//   listening http://127.0.0.1:PORT/?token=TOKEN
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "bridge/bridge.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "lib/audio_start.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "lib/session_folders.hpp"
#include "lib/support/log.hpp"
#include "platform/settings/store.hpp"
#include "platform/updater/curl_http.hpp"

int main(int argc, char** argv) {
    // --audio null|rtaudio: the device layer of the audio runtime (null by
    // default, so tests need no sound hardware).
    std::string audio = "null";
    // For tests of the self-update: --update-feed URL, --update-ca PEM (the
    // CAs trusted in place of the system's), --update-pubkey KEY (Base64 of
    // the minisign key file) and --update-install ROOT (the install that plays
    // the running program: ROOT/bin/tarvix).
    std::string feed, ca, pubkey, install;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--audio") audio = argv[i + 1];
        if (option == "--update-feed") feed = argv[i + 1];
        if (option == "--update-ca") ca = argv[i + 1];
        if (option == "--update-pubkey") pubkey = argv[i + 1];
        if (option == "--update-install") install = argv[i + 1];
    }
    // Standard output carries only the address line; logs go to standard error.
    lib::log::init();
    if (!spdlog::get("webview")) spdlog::register_logger(lib::log::get("webview"));
    lib::global_dispatcher();
    lib::remove_abandoned_session_folders_later();

    static const app_context::AppContext context =
        app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon());
    platform::updater::Settings update_settings = platform::updater::settings_from_context(context);
    if (!feed.empty()) update_settings.feed_url = feed;
    if (!pubkey.empty()) update_settings.pubkey = pubkey;
    if (!install.empty()) update_settings.executable = std::filesystem::path(install) / "bin" / "tarvix";
    static platform::updater::Updater updates(std::move(update_settings), platform::updater::make_curl_http(ca));
    updates.discard_previous();
    static bridge::Bridge server(context, platform::settings::default_folder().string(), &updates);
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
