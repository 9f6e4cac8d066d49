#pragma once
// How every JACK client of this process is opened (client_open.cpp): a busy
// server can refuse one client and take the next (jackd2 refuses a client
// whose first notice it did not answer in time, as a loaded machine makes
// any client), so a refused open is tried again while the server's socket
// is there.
#include <chrono>

namespace platform::jack {

inline constexpr int kOpenAttempts = 3;

// `open()` gives a client or null; `server_there()` whether trying again
// makes sense; `pause(d)` waits before the next attempt.
template <class Open, class There, class Pause>
auto open_patiently(Open&& open, There&& server_there, Pause&& pause) -> decltype(open()) {
    for (int attempt = 1;; ++attempt) {
        if (auto client = open()) return client;
        if (attempt >= kOpenAttempts || !server_there()) return nullptr;
        pause(std::chrono::milliseconds(50 * attempt));
    }
}

} // namespace platform::jack
