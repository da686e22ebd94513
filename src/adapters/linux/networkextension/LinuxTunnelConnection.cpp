/*
 * Runs a tunnel provider as a child process and mirrors its state as the status of a VPN
 * connection. Starting a tunnel spawns the provider with one end of a socket pair, or reuses the
 * one still running, and sends it the configuration. A reader thread per provider decodes what
 * comes back: it answers message handlers itself and passes status changes to the main queue. The
 * channel is what both threads share, while the connection's own status changes outside the
 * reader. When the socket ends, the reader fails the open requests, waits for the child and
 * reports the provider gone.
 */
#include "adapters/linux/networkextension/LinuxTunnelConnection.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace norv {

namespace {

PlatformError vpnError(std::int64_t code, std::string description) {
    return PlatformError{std::string(NEVPNErrorDomain), code, std::move(description)};
}

// Disconnecting counts as running: until the provider reports its end, messages are still accepted
// and a new start returns without doing anything.
bool running(VPNStatus status) {
    return status == VPNStatus::connecting || status == VPNStatus::connected || status == VPNStatus::reasserting ||
           status == VPNStatus::disconnecting;
}

}  // namespace

// Which file a provider was started from: a copy installed since is started afresh.
struct ExecutableStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};

    // Empty when the file cannot be examined; a start then does not reuse the running provider.
    static std::optional<ExecutableStamp> of(const std::filesystem::path& executable) {
        struct stat info {};
        if (::stat(executable.c_str(), &info) != 0) return std::nullopt;
        return ExecutableStamp{info.st_dev, info.st_ino, info.st_mtim};
    }
    // A file renamed into place has another inode, and one rewritten in place another modification
    // time, so either replacement shows.
    bool operator==(const ExecutableStamp& other) const {
        return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// One provider process and the socket to it, owned jointly by the connection and its reader
// thread. The mutex guards `pending`, `nextMessage`, `open`, `challenge` and `unsent`; the other
// fields are filled in before the reader starts and stay unchanged after that.
struct LinuxTunnelConnection::Channel {
    FileDescriptor socket;
    pid_t child = -1;
    std::string provider;
    std::filesystem::path executable;
    std::optional<ExecutableStamp> stamp;
    std::mutex mutex;
    std::map<std::uint64_t, ResponseHandler> pending;
    std::uint64_t nextMessage = 1;
    bool open = true;
    // The provider's challenge, which every message carries; until it comes, messages wait.
    std::optional<std::string> challenge;
    std::vector<TunnelProviderWire::ToProvider> unsent;

    bool isOpen() {
        std::lock_guard lock(mutex);
        return open;
    }

    // True means accepted, not necessarily written: before the challenge the message is only
    // queued. Writing under the lock keeps frames from different threads from mixing.
    bool send(const TunnelProviderWire::ToProvider& message) {
        std::lock_guard lock(mutex);
        if (!open) return false;
        if (!challenge) {
            unsent.push_back(message);
            return true;
        }
        return UnixSocketXpcWire::sendFrame(socket.get(), TunnelProviderWire::encode(message, *challenge));
    }

    void challenged(std::string value) {
        std::lock_guard lock(mutex);
        if (challenge) return;
        challenge = std::move(value);
        // The queue is flushed under the same lock that `send` takes, so a later message cannot
        // overtake the queued ones: the start goes out before a stop requested meanwhile.
        for (const auto& message : std::exchange(unsent, {})) {
            UnixSocketXpcWire::sendFrame(socket.get(), TunnelProviderWire::encode(message, *challenge));
        }
    }
};

LinuxTunnelConnection::LinuxTunnelConnection(Environment environment, std::optional<std::string> identifier)
    : environment_(std::move(environment)),
      identifier_(std::move(identifier)),
      status_(identifier_ ? VPNStatus::disconnected : VPNStatus::invalid) {}

LinuxTunnelConnection::~LinuxTunnelConnection() { closeChannel(); }

void LinuxTunnelConnection::closeChannel() {
    // The shutdown wakes a reader blocked on the socket, which makes the join possible. The
    // descriptor itself stays open until the thread is done with it. The reader must not call
    // this, as it would join itself.
    if (channel_) ::shutdown(channel_->socket.get(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    channel_.reset();
}

void LinuxTunnelConnection::setStatus(VPNStatus status) {
    if (status == status_) return;
    status_ = status;
    // The notification's object is the address of the `VPNConnection` base, so observers have to
    // compare with a pointer of that type.
    environment_.notificationCenter->post(NotificationNames::vpnStatusDidChange, static_cast<const VPNConnection*>(this));
}

void LinuxTunnelConnection::saved(const std::string& identifier) {
    identifier_ = identifier;
    removed_ = false;
    // Quietly: a saved configuration stopped no tunnel, and a posted change into disconnected
    // would be taken for the stop of one and hold back the next start.
    if (status_ == VPNStatus::invalid) status_ = VPNStatus::disconnected;
}

void LinuxTunnelConnection::removed() {
    // Set before the stop, because `providerStatus` and `providerGone` read it to choose invalid
    // over disconnected.
    removed_ = true;
    // A running tunnel shows as invalid once its provider reports the stop.
    if (running(status_)) stopVPNTunnel();
    else setStatus(VPNStatus::invalid);
}

Expected<void, PlatformError> LinuxTunnelConnection::startVPNTunnel(const VPNStartOptions& options) {
    if (running(status_)) return {};
    if (!identifier_ || removed_) return unexpected(vpnError(1, "The VPN configuration is not saved in the preferences."));
    auto stored = environment_.preferences->load();
    if (!stored) return unexpected(vpnError(5, "The VPN preferences cannot be read: " + stored.error()));
    const StoredVPNConfiguration* configuration = nullptr;
    for (const auto& candidate : *stored) {
        // There is no early exit, so among entries with the same identifier the last one counts.
        if (candidate.identifier == *identifier_) configuration = &candidate;
    }
    if (!configuration) return unexpected(vpnError(4, "The VPN configuration is no longer in the preferences."));
    if (!configuration->enabled) return unexpected(vpnError(2, "The VPN configuration is disabled."));
    if (!configuration->protocol || !configuration->protocol->providerBundleIdentifier) {
        return unexpected(vpnError(1, "The VPN configuration names no tunnel provider."));
    }
    const std::string& provider = *configuration->protocol->providerBundleIdentifier;
    // The provider of an earlier tunnel waits for the next start, unless another copy was
    // installed since it started.
    if (channel_ && channel_->isOpen() && channel_->provider == provider && channel_->stamp &&
        channel_->stamp == ExecutableStamp::of(channel_->executable) &&
        channel_->send(TunnelProviderWire::Start{*configuration->protocol, options})) {
        setStatus(VPNStatus::connecting);
        return {};
    }
    const auto executable = environment_.providerExecutable(provider);
    if (!executable) return unexpected(executable.error());

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return unexpected(vpnError(3, std::string("The tunnel provider cannot be reached: ") + std::strerror(errno)));
    }
    FileDescriptor ours(pair[0]);
    FileDescriptor theirs(pair[1]);
    // The provider hears from the kernel which process sent each message.
    UnixSocketXpcSenderReader::passCredentials(theirs.get());
    SpawnOptions spawn;
    spawn.newSession = true;
    spawn.standardOutput = 1;
    spawn.standardError = 2;
    spawn.descriptors = {{theirs.get(), TunnelProviderWire::socketDescriptor}};
    spawn.environment = {std::string(TunnelProviderWire::socketVariable) + "=" +
                         std::to_string(TunnelProviderWire::socketDescriptor)};
    const auto child = spawnProcess(*executable, {executable->string()}, spawn);
    if (!child) {
        return unexpected(vpnError(3, "The tunnel provider " + provider + " did not start: " + std::strerror(child.error())));
    }
    // The child has its own copy of this end. If ours stayed open, the reader would see no end of
    // the stream when the provider exits.
    theirs.reset();

    // The old channel goes only now, so a failed spawn leaves it untouched. Joining its reader
    // also waits for the old child.
    closeChannel();
    auto channel = std::make_shared<Channel>();
    channel->socket = std::move(ours);
    channel->child = *child;
    channel->provider = provider;
    channel->executable = *executable;
    channel->stamp = ExecutableStamp::of(*executable);
    channel_ = channel;
    // Events already queued by an earlier reader carry its older number and are dropped: with the
    // count at 2, a late "gone" from reader 1 cannot close the new channel.
    const std::uint64_t generation = ++generation_;
    // No reader runs yet, so no challenge can have arrived: this start is queued and becomes the
    // first message sent.
    channel->send(TunnelProviderWire::Start{*configuration->protocol, options});
    setStatus(VPNStatus::connecting);

    std::weak_ptr<LinuxTunnelConnection> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = environment_.mainQueue;
    // The thread owns the channel and the queue but holds the connection weakly, so a running
    // provider does not keep the connection alive.
    reader_ = std::thread([channel, weak, queue, generation] {
        UnixSocketXpcWire::FrameReader reader(channel->socket.get());
        while (auto payload = reader.next()) {
            auto message = TunnelProviderWire::decodeToApplication(*payload);
            if (!message) break;
            if (auto* challenge = std::get_if<TunnelProviderWire::Challenge>(&*message)) {
                channel->challenged(std::move(challenge->value));
            } else if (const auto* status = std::get_if<TunnelProviderWire::Status>(&*message)) {
                queue->async([weak, generation, value = status->status] {
                    if (auto self = weak.lock()) self->providerStatus(generation, value);
                });
            } else {
                auto& reply = std::get<TunnelProviderWire::Reply>(*message);
                ResponseHandler handler;
                {
                    // The handler is taken out under the lock and called after it is released, on
                    // this thread, so it may send another message without deadlocking.
                    std::lock_guard lock(channel->mutex);
                    if (auto found = channel->pending.find(reply.id); found != channel->pending.end()) {
                        handler = std::move(found->second);
                        channel->pending.erase(found);
                    }
                }
                if (handler) handler(std::move(reply.data));
            }
        }
        std::map<std::uint64_t, ResponseHandler> unanswered;
        {
            // Closing and emptying `pending` happen in one locked step: a request is either in the
            // swapped map and answered with nothing, or finds the channel closed and is refused.
            std::lock_guard lock(channel->mutex);
            channel->open = false;
            unanswered.swap(channel->pending);
        }
        for (auto& [id, handler] : unanswered) handler(std::nullopt);
        waitForChild(channel->child);
        queue->async([weak, generation] {
            if (auto self = weak.lock()) self->providerGone(generation);
        });
    });
    return {};
}

void LinuxTunnelConnection::providerStatus(std::uint64_t generation, int status) {
    if (generation != generation_ || !channel_) return;
    // Once stopping, only the stop itself is news.
    if (status_ == VPNStatus::disconnecting && status != 0 && status != 1) return;
    // For a removed configuration, a reported 1 is turned into 0.
    if (removed_ && (status == 0 || status == 1)) status = 0;
    setStatus(static_cast<VPNStatus>(status));
}

void LinuxTunnelConnection::providerGone(std::uint64_t generation) {
    if (generation != generation_) return;
    // The reader posted this event as its last step, so the join has next to nothing to wait for.
    closeChannel();
    setStatus(removed_ ? VPNStatus::invalid : VPNStatus::disconnected);
}

void LinuxTunnelConnection::stopVPNTunnel() {
    if (!channel_ || !running(status_)) return;
    setStatus(VPNStatus::disconnecting);
    // If the stop cannot be sent, shutting the socket down ends the reader, and the status then
    // settles through `providerGone`.
    if (!channel_->send(TunnelProviderWire::Stop{})) ::shutdown(channel_->socket.get(), SHUT_RDWR);
}

Expected<void, PlatformError> LinuxTunnelConnection::sendProviderMessage(const Bytes& message, ResponseHandler handler) {
    if (!channel_ || !running(status_)) return unexpected(vpnError(3, "The tunnel is not running."));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(channel_->mutex);
        if (!channel_->open) return unexpected(vpnError(3, "The tunnel is not running."));
        id = channel_->nextMessage++;
        // Registered before sending, since the reply could otherwise arrive before its handler is
        // known.
        channel_->pending.emplace(id, std::move(handler));
    }
    if (!channel_->send(TunnelProviderWire::Message{id, message})) {
        std::lock_guard lock(channel_->mutex);
        // The reader may have answered it with nothing already, as the provider went away.
        if (channel_->pending.erase(id) == 0) return {};
        return unexpected(vpnError(3, "The tunnel provider is gone."));
    }
    return {};
}

}  // namespace norv
