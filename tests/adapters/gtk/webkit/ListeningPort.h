// A port on 127.0.0.1 that listens and never accepts: whether anyone connected shows in its
// backlog, before any byte is sent. Stands in for an https server, which the loopback HTTP
// server cannot play, and catches connections opened ahead of a request.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norv {

class ListeningPort {
public:
    ListeningPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 8);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ListeningPort() { close(fd_); }
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    int port() const { return port_; }
    // Whether a connection came since the last call.
    bool wasConnectedTo() {
        bool connected = false;
        for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
            close(client);
            connected = true;
        }
        return connected;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace norv
