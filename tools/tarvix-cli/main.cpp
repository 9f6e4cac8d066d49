#include "cli.hpp"

#include "lib/log.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    lib::log::init();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto app = tarvix_cli::install_app(std::cout);
    int status = tarvix_cli::run(args, tarvix_cli::real_backend(app), std::cin, std::cout, std::cerr);
    std::cout.flush();
    // Detached workers may still hold the state; leave without tearing down.
    std::_Exit(status);
}
