// Runs the tool's in-process command path (which starts the GPU warm-up),
// then returns from main after argv[1] milliseconds: exit() then runs while
// the drivers may still be loading.
#include "cli.hpp"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const int delay_ms = argc > 1 ? std::stoi(argv[1]) : 0;
    std::ostringstream out;
    auto app = tarvix_cli::install_app(out);
    std::istringstream in;
    std::ostringstream err;
    if (tarvix_cli::run({"commands"}, tarvix_cli::real_backend(app), in, out, err) != 0) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return 0;
}
