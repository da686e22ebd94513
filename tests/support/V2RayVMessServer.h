// A VMess server of the test's own: Debian's v2ray with one VMess inbound on 127.0.0.1 at a free
// port, a freedom outbound and an access log, configured in a temporary folder. Header-only, so
// that the support library needs no process adapter; for tests and benchmarks on loopback only.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/TemporaryFolder.h"

extern char** environ;

namespace norv {

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
inline std::uint16_t freeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// Two neighbouring ports on 127.0.0.1 that nothing listens on at the moment of asking, for an
// engine that takes the second from the first. They lie below the kernel's ephemeral range, so
// neither a port-0 listener of a test running beside this one nor an outgoing connection can take
// the second between this answer and the engine's bind; the process number spreads the search.
inline std::uint16_t freeLoopbackPortPair() {
    const auto bindable = [](std::uint16_t port) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        return bound;
    };
    constexpr int first = 20000, count = 12000;
    const int start = static_cast<int>(::getpid() * 7919 % count);
    for (int step = 0; step < count; step += 2) {
        const auto port = static_cast<std::uint16_t>(first + (start + step) % count);
        if (bindable(port) && bindable(static_cast<std::uint16_t>(port + 1))) return port;
    }
    return freeLoopbackPort();
}

inline bool loopbackAccepts(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return accepted;
}

// Starts Debian's v2ray with the configuration; -1 when it cannot start.
inline pid_t startV2Ray(const std::filesystem::path& configuration, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = "/usr/bin/v2ray", flag = "-config", file = configuration.string();
    char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

inline void endProcess(pid_t& child) {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    child = -1;
}

class V2RayVMessServer {
public:
    explicit V2RayVMessServer(std::string userId) : userId_(std::move(userId)), port_(freeLoopbackPort()) {
        const nlohmann::json configuration{
            {"log", {{"loglevel", "info"}, {"access", (folder_ / "access.log").string()}}},
            {"inbounds", nlohmann::json::array({{{"listen", "127.0.0.1"},
                                                 {"port", port_},
                                                 {"protocol", "vmess"},
                                                 {"settings", {{"clients", nlohmann::json::array({{{"id", userId_}, {"alterId", 0}}})}}}}})},
            {"outbounds", nlohmann::json::array({{{"protocol", "freedom"}}})}};
        folder_.write("server.json", configuration.dump());
        child_ = startV2Ray(folder_ / "server.json", folder_ / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (child_ > 0 && !loopbackAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~V2RayVMessServer() { endProcess(child_); }
    V2RayVMessServer(const V2RayVMessServer&) = delete;
    V2RayVMessServer& operator=(const V2RayVMessServer&) = delete;

    bool running() const { return child_ > 0 && loopbackAccepts(port_); }
    std::uint16_t port() const { return port_; }
    const std::string& userId() const { return userId_; }
    // What the server logged: its access lines and its own messages.
    std::string log() const { return read("access.log") + read("server.log"); }

private:
    std::string read(const char* name) const {
        std::ifstream in(folder_ / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TemporaryFolder folder_;
    std::string userId_;
    std::uint16_t port_;
    pid_t child_ = -1;
};

}  // namespace norv
