// tarvix-bridge: serves the interface and the commands on 127.0.0.1 for
// browser tests and tools. First line on standard output:
//   listening http://127.0.0.1:PORT/?token=TOKEN
#include <cstdio>
#include <iostream>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app_context/asset_table.hpp"
#include "app_context/context.hpp"
#include "bridge/bridge.hpp"
#include "platform/settings/store.hpp"

int main() {
    // Standard output carries only the address line; logs go to standard error.
    auto logger = spdlog::stderr_color_mt("sorvel_app_lib");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    spdlog::stderr_color_mt("webview");

    static const app_context::AppContext context =
        app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon());
    static bridge::Bridge server(context, platform::settings::default_folder().string());
    if (!server.bind()) {
        std::cerr << "tarvix-bridge: cannot bind 127.0.0.1\n";
        return 1;
    }
    // Events of the back end reach the page through server.events() once the
    // dispatcher's event sink is installed here.
    std::cout << "listening " << server.url() << std::endl;
    server.serve();
    return 0;
}
