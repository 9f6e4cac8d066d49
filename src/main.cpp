/*
 * Hands control to lib::run and exits with status 0 afterwards.
 */
#include "lib/run.hpp"

int main() { lib::run(); }
