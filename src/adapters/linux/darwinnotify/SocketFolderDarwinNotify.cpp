/*
 * Delivers named notifications through datagram sockets that lie as files in one folder per name.
 * observe binds a socket there and starts a thread that waits on it and on an eventfd; post walks
 * the folder and sends to each socket it finds, so the file system is the only register of
 * observers. The mutex guards the list of observations, and destroying an entry stops its thread
 * and removes its socket file.
 */
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// A folder this user owns and no one else may enter, created when missing.
bool ensurePrivateFolder(const fs::path& folder) {
    // An existing folder is accepted at first, then has to pass the checks below. Only the last
    // level is created, so the parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link planted under the expected name fails the
    // folder test.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    // Any permission for group or others refuses the folder: 0750 & 077 leaves 050.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 do not.
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

// One bound socket with its thread. The destructor also has to cope with a half-built object,
// since observe drops one when a step fails; hence the tests for a valid wake and a joinable
// thread.
struct SocketFolderDarwinNotify::Observation {
    FileDescriptor socket;
    FileDescriptor wake;
    fs::path path;
    std::thread thread;

    ~Observation() {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends the thread's endless poll. The join comes before
        // the members are destroyed, so the descriptors stay open as long as the thread uses them.
        if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
        if (thread.joinable()) thread.join();
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

std::optional<fs::path> SocketFolderDarwinNotify::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const fs::path folder = fs::path(runtime) / "norv-notify";
        if (ensurePrivateFolder(folder)) return folder;
    }
    const fs::path folder = fs::path("/tmp") / ("norv-notify-" + std::to_string(::getuid()));
    if (ensurePrivateFolder(folder)) return folder;
    return std::nullopt;
}

SocketFolderDarwinNotify::SocketFolderDarwinNotify(fs::path baseFolder) : baseFolder_(std::move(baseFolder)) {}

SocketFolderDarwinNotify::~SocketFolderDarwinNotify() {
    std::lock_guard lock(mutex_);
    observations_.clear();
}

// Gives different names different folders: "a b" becomes "a%20b" and ".." becomes "%2E.". A
// percent sign itself becomes "%25", so the bare "%" is left free for the empty name.
std::string SocketFolderDarwinNotify::encodeName(std::string_view name) {
    std::string encoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            encoded.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded.empty() ? std::string("%") : encoded;
}

fs::path SocketFolderDarwinNotify::nameFolder(std::string_view name) const { return baseFolder_ / encodeName(name); }

// Any failure on the way returns without an observation and without a report to the caller.
void SocketFolderDarwinNotify::observe(std::string_view name, Handler handler) {
    const fs::path folder = nameFolder(name);
    if (!ensurePrivateFolder(baseFolder_) || !ensurePrivateFolder(folder)) return;
    auto observation = std::make_unique<Observation>();
    observation->path = folder / (std::to_string(::getpid()) + "." + std::to_string(counter_++));
    const auto address = socketAddress(observation->path);
    if (!address) return;
    observation->socket = FileDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    observation->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!observation->socket.valid() || !observation->wake.valid()) return;
    ::unlink(observation->path.c_str());
    // bind fails when the path exists, so a file left by an ended process that had the same id is
    // unlinked first.
    if (::bind(observation->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return;
    ::chmod(observation->path.c_str(), 0600);

    const int socket = observation->socket.get();
    const int wake = observation->wake.get();
    // The thread gets the bare descriptor numbers; the observation keeps owning them.
    observation->thread = std::thread([socket, wake, handler = std::move(handler)] {
        pollfd descriptors[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the socket, so a stop wins over datagrams still waiting.
            if (descriptors[1].revents != 0) return;
            char byte;
            // MSG_DONTWAIT keeps the thread from blocking here, where the wake could not reach it,
            // should poll report a socket with nothing to read.
            if (::recv(socket, &byte, sizeof byte, MSG_DONTWAIT) >= 0 && handler) handler();
        }
    });
    std::lock_guard lock(mutex_);
    observations_.push_back(std::move(observation));
}

void SocketFolderDarwinNotify::post(std::string_view name) {
    const fs::path folder = nameFolder(name);
    DIR* directory = ::opendir(folder.c_str());
    // Without a folder there is no observer to tell.
    if (!directory) return;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    while (const dirent* entry = ::readdir(directory)) {
        // Skips "." and ".."; socket names start with a process id, so none is missed.
        if (entry->d_name[0] == '.') continue;
        const fs::path path = folder / entry->d_name;
        const auto address = socketAddress(path);
        if (!address || !socket.valid()) continue;
        const char byte = 0;
        // Never waits for a slow observer: when its queue is full the send fails, this post is
        // lost to it, and its socket file stays.
        if (::sendto(socket.get(), &byte, sizeof byte, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&*address), sizeof *address) < 0 &&
            errno == ECONNREFUSED) {
            // Nobody listens there any more: its process ended without removing it.
            ::unlink(path.c_str());
        }
    }
    ::closedir(directory);
}

}  // namespace norv
