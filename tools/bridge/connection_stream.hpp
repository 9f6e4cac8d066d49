#pragma once
// One request's view of a connection for the HTTP library: first the bytes
// the gate read ahead, then the socket, each wait bounded (a pause of
// `read_timeout` while reading, `write_timeout` while the peer takes no
// data). What is read beyond the request stays for the next one.
#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace bridge {

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string pending, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

    // The bytes read but not consumed: the start of the next request.
    std::string take_unread();

private:
    bool wait(short events, std::chrono::milliseconds timeout) const;

    int fd_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
};

} // namespace bridge
