#include "provider/InboundPorts.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "adapters/linux/system/FileDescriptor.h"

namespace norv::InboundPorts {
namespace {
namespace fs = std::filesystem;

constexpr const char* listenState = "0A";

// The local addresses, as /proc/net writes them, through which 127.0.0.1 reaches a listener:
// 127.0.0.1 itself, the IPv4 wildcard, the IPv6 wildcard (dual-stack unless IPV6_V6ONLY, which
// the table does not show, so it counts) and 127.0.0.1 mapped into IPv6.
bool reachedFromLoopback(const std::string& address) {
    return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
           address == "0000000000000000FFFF00000100007F";
}

// The inodes of the sockets that listen on each of the ports where 127.0.0.1 reaches them.
std::map<std::uint16_t, std::vector<unsigned long>> listeners(std::initializer_list<std::uint16_t> ports) {
    std::map<std::uint16_t, std::vector<unsigned long>> inodes;
    for (const std::uint16_t port : ports) inodes[port];
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (!fields || state != listenState || colon == std::string::npos) continue;
            const auto found = inodes.find(static_cast<std::uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)));
            if (found != inodes.end() && reachedFromLoopback(local.substr(0, colon))) found->second.push_back(inode);
        }
    }
    return inodes;
}

std::set<unsigned long> socketsOf(pid_t process) {
    std::set<unsigned long> inodes;
    std::error_code error;
    for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(process) / "fd", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry->path(), unreadable).string();
        if (unreadable || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
        inodes.insert(std::stoul(target.substr(8, target.size() - 9)));
    }
    return inodes;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool available(std::uint16_t port) {
    // SO_REUSEADDR so that connections of an earlier tunnel in TIME_WAIT do not count, and no
    // SO_REUSEPORT, so that any listener where 127.0.0.1 reaches (the IPv4 and the dual-stack
    // IPv6 wildcard included), one that shares its port too, makes the bind fail.
    if (port == 0) return false;
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    return socket.valid() && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

LocalInbounds fresh() {
    // Both held until both are chosen, so that the kernel does not hand out the same port twice.
    FileDescriptor first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FileDescriptor second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::uint16_t ports[2] = {0, 0};
    const FileDescriptor* sockets[2] = {&first, &second};
    for (int index = 0; index < 2; ++index) {
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (!sockets[index]->valid() ||
            ::bind(sockets[index]->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(sockets[index]->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return {};
        }
        ports[index] = ntohs(address.sin_port);
    }
    return LocalInbounds{ports[0], ports[1]};
}

Ownership ownership(pid_t engine, std::initializer_list<std::uint16_t> ports) {
    const auto found = listeners(ports);
    bool anyListener = false, everyPortListened = true;
    for (const auto& [port, inodes] : found) {
        anyListener = anyListener || !inodes.empty();
        everyPortListened = everyPortListened && !inodes.empty();
    }
    if (!anyListener) return Ownership::none;
    const auto own = engine > 0 ? socketsOf(engine) : std::set<unsigned long>{};
    for (const auto& [port, inodes] : found) {
        for (const unsigned long inode : inodes) {
            if (!own.contains(inode)) return Ownership::other;
        }
    }
    return everyPortListened ? Ownership::engine : Ownership::none;
}

}  // namespace norv::InboundPorts
