// System-wide named notifications between the processes of one user, without a daemon: every
// observer of a name binds a Unix datagram socket in that name's folder, and a post sends one
// empty datagram to every socket it finds there. A socket whose process is gone refuses the
// datagram and is removed by the poster.
//
//   <base>/<encoded name>/<pid>.<n>    one socket per observation
//   <base>/#<digest>/<pid>.<n>         for a name whose spelled-out path would not fit a socket
//                                      address: 128 bits of the name's SHA-256 in hex
//
// The base folder is $XDG_RUNTIME_DIR/norv-notify (private to the user by the XDG rules), else
// /tmp/norv-notify-<uid>, which is used only when it is a folder of this user that no one else
// may enter. Names are written into file names with every byte outside [A-Za-z0-9._-] (and a
// leading ".") as %XX, so no name reaches outside its folder.
//
// No post is lost while its observer lives: the kernel queues only a few datagrams per socket, so
// an observation takes them off its socket at once and counts them, and a post waits for a full
// queue to drain, for at most postWaitLimit in all. An observer that did not drain its queue in
// that time has stopped reading; later posts do not wait for it until its queue has room again.
//
// Threading: any thread. Each observation has threads of its own and runs its handler once per
// datagram, one call after the other, in the order received. Observations end with the object.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/DarwinNotify.h"

namespace norv {

class SocketFolderDarwinNotify final : public DarwinNotify {
public:
    // The base folder from the environment; none when no private folder can be had.
    static std::optional<std::filesystem::path> defaultFolder();

    explicit SocketFolderDarwinNotify(std::filesystem::path baseFolder);
    ~SocketFolderDarwinNotify() override;
    SocketFolderDarwinNotify(const SocketFolderDarwinNotify&) = delete;
    SocketFolderDarwinNotify& operator=(const SocketFolderDarwinNotify&) = delete;

    void observe(std::string_view name, Handler handler) override;
    void post(std::string_view name) override;

    static std::string encodeName(std::string_view name);

    static constexpr std::chrono::milliseconds postWaitLimit{1000};

private:
    struct Observation;

    std::filesystem::path nameFolder(std::string_view name) const;

    std::filesystem::path baseFolder_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Observation>> observations_;
    std::atomic<unsigned> counter_{0};
    // The sockets of observers that did not read within the wait of an earlier post.
    std::mutex stalledMutex_;
    std::set<std::string> stalled_;
};

}  // namespace norv
