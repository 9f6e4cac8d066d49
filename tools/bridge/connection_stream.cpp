/*
 * Serves reads from a buffer that is refilled by recv only once it is used up, while writes go
 * straight to the socket. offset_ marks how much has been consumed, and take_unread hands over the
 * rest and empties the buffer, so it belongs after the request's last read.
 */
#include "bridge/connection_stream.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace bridge {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

// For any other address family the ip becomes empty and the port keeps its value.
void ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

} // namespace

ConnectionStream::ConnectionStream(int fd, std::string pending, std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout)
    : fd_(fd), buffer_(std::move(pending)), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool ConnectionStream::wait(short events, std::chrono::milliseconds timeout) const {
    pollfd p{fd_, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        // A hang-up or error counts as ready, so the caller's recv or send reports it at once.
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

bool ConnectionStream::is_readable() const { return offset_ < buffer_.size() || wait(POLLIN, read_timeout_); }

bool ConnectionStream::is_writable() const {
    if (!wait(POLLOUT, write_timeout_)) return false;
    // Alive unless the peer has closed: readable with nothing to read.
    pollfd p{fd_, POLLIN, 0};
    // Nothing to read right now also means no end of stream. Otherwise one byte is peeked, not
    // consumed: only a result of 0 means the peer has closed.
    if (::poll(&p, 1, 0) <= 0) return true;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (offset_ >= buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
        // A timeout gives -1, while a closed peer gives 0 from recv below.
        if (!wait(POLLIN, read_timeout_)) return -1;
        buffer_.resize(kReadAhead);
        ssize_t n;
        do n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        while (n < 0 && errno == EINTR);
        // Cut to what arrived. On failure this leaves the buffer empty, so zero filler is never
        // served as data.
        buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n <= 0) return n;
    }
    // May return less than asked: with 100 bytes buffered, 90 consumed and 50 wanted, it gives 10
    // and does not touch the socket.
    const std::size_t n = std::min(size, buffer_.size() - offset_);
    std::memcpy(ptr, buffer_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, write_timeout_)) continue;
        // Bytes already sent are reported even when a later send fails; -1 means that none went
        // out.
        return sent > 0 ? static_cast<ssize_t>(sent) : -1;
    }
    return static_cast<ssize_t>(sent);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, ip, port);
}

std::string ConnectionStream::take_unread() {
    std::string rest = buffer_.substr(offset_);
    buffer_.clear();
    offset_ = 0;
    return rest;
}

} // namespace bridge
