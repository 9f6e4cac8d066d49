// Runs the tool's in-process command path and starts the GPU warm-up (as
// the tool does before a grid layout), then returns from main after argv[1]
// milliseconds: exit() then runs while the drivers may still be loading. With a driver library as argv[2] (the
// slow test driver), the wait starts once the warm-up is inside that driver.
#include "cli.hpp"
#include "render/compute_grid/compute_grid.hpp"

#include <dlfcn.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Whether the warm-up entered the driver at `path` within ten seconds.
bool wait_until_inside(const char* path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        if (void* driver = dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
            auto enter = reinterpret_cast<int (*)()>(dlsym(driver, "tarvix_slow_driver_enter"));
            const bool inside = enter != nullptr && enter() != 0;
            dlclose(driver);
            if (inside) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int delay_ms = argc > 1 ? std::stoi(argv[1]) : 0;
    std::ostringstream out;
    auto app = tarvix_cli::install_app(out);
    std::istringstream in;
    std::ostringstream err;
    if (tarvix_cli::run({"commands"}, tarvix_cli::real_backend(app), in, out, err) != 0) return 3;
    render::compute_grid::warm_up_in_background();
    if (argc > 2 && !wait_until_inside(argv[2])) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return 0;
}
