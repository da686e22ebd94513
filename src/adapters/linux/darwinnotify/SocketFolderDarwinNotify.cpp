#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Digest.h"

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

// The longest file name an observation's socket takes: the largest process number and counter.
constexpr std::string_view longestSocketName = "4194304.4294967295";
// A name folder that stands for a name too long to be spelled out: "#" (which no spelled-out
// name holds) and 128 bits of the name's SHA-256.
constexpr std::size_t digestFolderLength = 1 + 32;

bool socketPathsFit(const fs::path& folder) {
    return (folder / longestSocketName).native().size() < sizeof(sockaddr_un::sun_path);
}

timeval timeLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return timeval{0, 1};  // zero would mean no limit
    return timeval{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
}

}  // namespace

// One thread takes the datagrams off the socket as they come, so that its small queue never
// fills behind a slow handler; another runs the handler once for each of them.
struct SocketFolderDarwinNotify::Observation {
    FileDescriptor socket;
    FileDescriptor wake;
    fs::path path;
    std::mutex mutex;
    std::condition_variable due;
    std::uint64_t pending = 0;
    bool ending = false;
    std::thread reader;
    std::thread dispatcher;

    ~Observation() {
        const std::uint64_t one = 1;
        if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        due.notify_all();
        if (reader.joinable()) reader.join();
        if (dispatcher.joinable()) dispatcher.join();
        std::error_code ignored;
        fs::remove(path, ignored);
    }

    void read() {
        pollfd descriptors[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (descriptors[1].revents != 0) return;
            std::uint64_t received = 0;
            char byte;
            while (::recv(socket.get(), &byte, sizeof byte, MSG_DONTWAIT) >= 0) ++received;
            if (received == 0) continue;
            {
                std::lock_guard lock(mutex);
                pending += received;
            }
            due.notify_one();
        }
    }

    void dispatch(const Handler& handler) {
        std::unique_lock lock(mutex);
        for (;;) {
            due.wait(lock, [&] { return pending > 0 || ending; });
            if (ending) return;
            --pending;
            lock.unlock();
            if (handler) handler();
            lock.lock();
        }
    }
};

std::optional<fs::path> SocketFolderDarwinNotify::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const fs::path folder = fs::path(runtime) / "norv-notify";
        if (socketPathsFit(folder / std::string(digestFolderLength, '#')) && ensurePrivateFolder(folder)) return folder;
    }
    const fs::path folder = fs::path("/tmp") / ("norv-notify-" + std::to_string(::getuid()));
    if (ensurePrivateFolder(folder)) return folder;
    return std::nullopt;
}

SocketFolderDarwinNotify::SocketFolderDarwinNotify(fs::path baseFolder) : baseFolder_(std::move(baseFolder)) {}

SocketFolderDarwinNotify::~SocketFolderDarwinNotify() {
    // Ended outside the lock: a handler still running may post.
    std::vector<std::unique_ptr<Observation>> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(observations_);
    }
    ending.clear();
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

fs::path SocketFolderDarwinNotify::nameFolder(std::string_view name) const {
    fs::path folder = baseFolder_ / encodeName(name);
    if (socketPathsFit(folder)) return folder;
    const Bytes digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    return baseFolder_ / ("#" + hexLowercase(digest).substr(0, digestFolderLength - 1));
}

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
    if (::bind(observation->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return;
    ::chmod(observation->path.c_str(), 0600);

    Observation& started = *observation;
    started.reader = std::thread([&started] { started.read(); });
    started.dispatcher = std::thread([&started, handler = std::move(handler)] { started.dispatch(handler); });
    std::lock_guard lock(mutex_);
    observations_.push_back(std::move(observation));
}

void SocketFolderDarwinNotify::post(std::string_view name) {
    const fs::path folder = nameFolder(name);
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The wait for full queues, shared by every observer of this post.
    const auto deadline = std::chrono::steady_clock::now() + postWaitLimit;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        const fs::path path = folder / entry->d_name;
        const auto address = socketAddress(path);
        if (!address || !socket.valid()) continue;
        bool wasStalled = false;
        {
            std::lock_guard lock(stalledMutex_);
            wasStalled = stalled_.count(path.native()) > 0;
        }
        // An observer that stopped reading is not waited for again until its queue has room.
        const timeval wait = wasStalled ? timeval{0, 1} : timeLeft(deadline);
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const char byte = 0;
        ssize_t sent;
        do {
            sent = ::sendto(socket.get(), &byte, sizeof byte, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*address),
                            sizeof *address);
        } while (sent < 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline);
        const int error = sent < 0 ? errno : 0;
        std::lock_guard lock(stalledMutex_);
        if (error == EAGAIN || error == EWOULDBLOCK) {
            stalled_.insert(path.native());
        } else {
            stalled_.erase(path.native());
            // Nobody listens there any more: its process ended without removing it.
            if (error == ECONNREFUSED) ::unlink(path.c_str());
        }
    }
    ::closedir(directory);
}

}  // namespace norv
