#pragma once
// One raw TCP connection to the bridge on loopback, for requests no HTTP
// client would send.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge::test_support {

// Closed on destruction.
class RawSocket {
public:
    explicit RawSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& text) {
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What arrives until `needle` is seen, the peer closes or `wait` passes;
    // an empty needle waits for the close.
    std::string receive_until(const std::string& needle, std::chrono::milliseconds wait) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + wait;
        while ((needle.empty() || got.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, 100) < 0) break;
            if (!(p.revents & POLLIN)) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                peer_closed_ = n == 0;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Everything until the peer closes or `wait` passes.
    std::string receive_all(std::chrono::milliseconds wait) { return receive_until({}, wait); }
    // The peer ended the stream during a receive.
    bool peer_closed() const { return peer_closed_; }
    // True when an answer or the end of the stream arrives within `wait`.
    bool answered(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }

private:
    int fd_ = -1;
    bool peer_closed_ = false;
};

} // namespace bridge::test_support
