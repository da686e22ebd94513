/*
 * Runs the client's side on one State that the connection, its remote objects and a detached
 * reader thread share, so it can outlive the connection object. resume starts the service and the
 * reader; invoke files a message under a number in the pending table and sends it or holds it
 * back. The reader waits for the challenge, releases what was held, then matches replies to the
 * table by number. The phase moves from created to running to ended, or straight to ended, and not
 * back. Whoever takes an entry out, under the mutex, must answer it.
 */
#include "adapters/linux/xpc/UnixSocketXpcClientConnection.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace norv {
namespace {

struct Pending {
    XpcReply reply;
    XpcConnection::ErrorHandler onError;
};

PlatformError connectionError(std::int64_t code, const std::string& serviceName, const std::string& detail = {}) {
    const std::string what = code == XpcError::connectionInterrupted ? "interrupted" : "invalidated";
    return {std::string(XpcError::domain), code,
            "The connection to service named " + serviceName + " was " + what + (detail.empty() ? "" : ": " + detail) +
                "."};
}

// For answers that have no reader thread to run on.
void failLater(std::vector<Pending> pending, PlatformError error) {
    if (pending.empty()) return;
    // The callers hold the state's mutex, so a handler run right here that used the connection
    // again would lock it twice on one thread.
    std::thread([pending = std::move(pending), error = std::move(error)] {
        for (const auto& message : pending) message.onError(error);
    }).detach();
}

}  // namespace

struct UnixSocketXpcClientConnection::State {
    enum class Phase { created, running, ended };

    std::string serviceName;
    ServiceStarter starter;

    std::mutex mutex;
    std::optional<XpcInterface> remoteInterface;
    Phase phase = Phase::created;
    // Kept apart from the phase: on a running connection invalidate sets this and leaves the
    // ending to the reader, which picks the error code by it.
    bool invalidated = false;
    int socket = -1;
    pid_t process = 0;
    std::optional<PlatformError> endError;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Pending> pending;
    // The service's challenge, which every request carries; none until the service has sent it.
    std::optional<std::string> challenge;
    // Messages sent before the connection was resumed or before the service's challenge came.
    std::vector<UnixSocketXpcWire::Request> unsent;

    // Ends the connection with `error` for every message still waiting; called with the lock held.
    std::vector<Pending> endLocked(PlatformError error) {
        phase = Phase::ended;
        endError = std::move(error);
        std::vector<Pending> waiting;
        for (auto& [id, message] : pending) waiting.push_back(std::move(message));
        pending.clear();
        // Each request held back has its entry in pending as well, so dropping it here loses no
        // answer.
        unsent.clear();
        return waiting;
    }

    // Sends now when the challenge is known, else keeps it for then; called with the lock held.
    void sendLocked(UnixSocketXpcWire::Request request) {
        if (phase != Phase::running || !challenge) {
            unsent.push_back(std::move(request));
            return;
        }
        // The lock spans the send, which keeps frames from several threads whole and in the order
        // of their numbers.
        request.challenge = *challenge;
        // A failed send shows as the end of the connection, which the reader then reports.
        UnixSocketXpcWire::sendFrame(socket, UnixSocketXpcWire::encode(request));
    }

    static void read(const std::shared_ptr<State>& state, int socket) {
        UnixSocketXpcWire::FrameReader reader(socket);
        // The service speaks first, with its challenge, once it has admitted this process.
        std::optional<std::string> payload = reader.next();
        // A stream that ended and a frame that is no challenge both give none here, and the thread
        // goes straight to the ending below.
        auto challenge = payload ? UnixSocketXpcWire::decodeChallenge(*payload) : std::nullopt;
        const bool admitted = challenge.has_value();
        if (admitted) {
            std::lock_guard lock(state->mutex);
            state->challenge = std::move(challenge);
            // The challenge has to be set first, or sendLocked would put each request back into
            // unsent. Both steps share one lock, so a message sent meanwhile cannot overtake the
            // ones held back.
            for (auto& request : std::exchange(state->unsent, {})) state->sendLocked(std::move(request));
        }
        while (admitted && (payload = reader.next())) {
            const auto reply = UnixSocketXpcWire::decodeReply(*payload);
            if (!reply) break;
            std::optional<Pending> answered;
            {
                std::lock_guard lock(state->mutex);
                if (auto found = state->pending.find(reply->id); found != state->pending.end()) {
                    answered = std::move(found->second);
                    state->pending.erase(found);
                }
            }
            // Runs without the lock, so the handler may send the next message or invalidate the
            // connection.
            if (answered) answered->reply(reply->text);
        }
        std::vector<Pending> waiting;
        PlatformError error;
        pid_t process = 0;
        {
            std::lock_guard lock(state->mutex);
            // Only an end that invalidate asked for counts as invalid; a service that went away,
            // refused this process or sent a malformed reply counts as interrupted.
            error = connectionError(state->invalidated ? XpcError::connectionInvalid : XpcError::connectionInterrupted,
                                    state->serviceName);
            // Under one lock the phase changes and the descriptor is closed, so a later invalidate
            // no longer shuts down a number that may by then belong to another file.
            waiting = state->endLocked(error);
            ::close(state->socket);
            state->socket = -1;
            process = std::exchange(state->process, 0);
        }
        for (const auto& message : waiting) message.onError(error);
        // Comes after the close, since the service leaves its loop when it sees the stream end;
        // waiting first could block for good after a malformed reply.
        if (process > 0) waitForChild(process);
    }
};

namespace {

// Holds a share of the state and its own copy of the interface: it may be used after the
// connection object is gone, and a later setRemoteObjectInterface does not change it.
class RemoteObject final : public XpcRemoteObject {
public:
    RemoteObject(std::shared_ptr<UnixSocketXpcClientConnection::State> state, XpcInterface interface,
                 XpcConnection::ErrorHandler onError)
        : state_(std::move(state)), interface_(std::move(interface)), onError_(std::move(onError)) {}

    bool conformsToProtocol(std::string_view protocolName) const override { return interface_.protocolName == protocolName; }

    void invoke(std::string_view selector, std::string argument, XpcReply reply) override {
        using Phase = UnixSocketXpcClientConnection::State::Phase;
        std::lock_guard lock(state_->mutex);
        if (!interface_.hasSelector(selector)) {
            failLater({Pending{std::move(reply), onError_}},
                      connectionError(XpcError::connectionInvalid, state_->serviceName,
                                      std::string(selector) + " is not part of " + interface_.protocolName));
            return;
        }
        if (state_->phase == Phase::ended) {
            failLater({Pending{std::move(reply), onError_}}, *state_->endError);
            return;
        }
        const std::uint64_t id = state_->nextId++;
        state_->pending.emplace(id, Pending{std::move(reply), onError_});
        state_->sendLocked(UnixSocketXpcWire::Request{id, interface_.protocolName, std::string(selector), std::move(argument), {}});
    }

private:
    std::shared_ptr<UnixSocketXpcClientConnection::State> state_;
    XpcInterface interface_;
    XpcConnection::ErrorHandler onError_;
};

}  // namespace

UnixSocketXpcClientConnection::ServiceStarter UnixSocketXpcClientConnection::spawning(
    std::filesystem::path serviceExecutable) {
    return [serviceExecutable = std::move(serviceExecutable)]() -> Expected<Service, int> {
        int ends[2];
        // SOCK_CLOEXEC keeps the client's end out of child processes; a service that held a copy
        // of it would not see the stream end when the client closes.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return unexpected(errno);
        const FileDescriptor theirs(ends[1]);  // the service's end, closed here once it has its copy
        // So that the service learns who sent each message, from the first one on.
        UnixSocketXpcSenderReader::passCredentials(theirs.get());
        SpawnOptions options;
        options.standardOutput = 1;
        options.standardError = 2;
        options.descriptors = {{theirs.get(), UnixSocketXpcWire::serviceSocketDescriptor}};
        options.environment = {std::string(UnixSocketXpcWire::serviceSocketVariable) + "=" +
                               std::to_string(UnixSocketXpcWire::serviceSocketDescriptor)};
        const auto child = spawnProcess(serviceExecutable, {serviceExecutable.string()}, options);
        // ends[0] is a bare number until a Service carries it away, so a failed start closes it by
        // hand, while theirs closes itself on every path.
        if (!child) {
            ::close(ends[0]);
            return unexpected(child.error());
        }
        return Service{ends[0], *child};
    };
}

UnixSocketXpcClientConnection::UnixSocketXpcClientConnection(std::string serviceName, ServiceStarter starter)
    : state_(std::make_shared<State>()) {
    state_->serviceName = std::move(serviceName);
    state_->starter = std::move(starter);
}

// Does not wait for the reader: error handlers may still run after the destructor has returned, so
// what they capture must live long enough.
UnixSocketXpcClientConnection::~UnixSocketXpcClientConnection() { invalidate(); }

ProcessIdentifier UnixSocketXpcClientConnection::processIdentifier() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<ProcessIdentifier>(state_->process);
}

void UnixSocketXpcClientConnection::setCodeSigningRequirement(std::string) {}
void UnixSocketXpcClientConnection::setExportedInterface(XpcInterface) {}
void UnixSocketXpcClientConnection::setExportedObject(std::shared_ptr<XpcExportedObject>) {}

void UnixSocketXpcClientConnection::setRemoteObjectInterface(XpcInterface interface) {
    std::lock_guard lock(state_->mutex);
    state_->remoteInterface = std::move(interface);
}

std::shared_ptr<XpcRemoteObject> UnixSocketXpcClientConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(state_->mutex);
    if (!state_->remoteInterface) return nullptr;
    return std::make_shared<RemoteObject>(state_, *state_->remoteInterface, std::move(handler));
}

void UnixSocketXpcClientConnection::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->phase != State::Phase::created || state_->invalidated) return;
    // The starter runs under the mutex, so other calls wait until the service has started, and a
    // starter that called back into this connection would lock up.
    auto service = state_->starter();
    if (!service) {
        failLater(state_->endLocked(connectionError(XpcError::connectionInvalid, state_->serviceName,
                                                    "the service could not start (" +
                                                        std::generic_category().message(service.error()) + ")")),
                  *state_->endError);
        return;
    }
    state_->phase = State::Phase::running;
    state_->socket = service->socket;
    state_->process = service->process;
    // What was sent so far goes out once the service's challenge has come.
    std::thread(&State::read, state_, state_->socket).detach();
}

void UnixSocketXpcClientConnection::invalidate() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return;
    state_->invalidated = true;
    // A running connection stays running until the reader notices the shutdown; messages invoked
    // in between are still filed and then fail as invalid.
    if (state_->phase == State::Phase::running) {
        // The reader sees the end and fails what is still waiting.
        ::shutdown(state_->socket, SHUT_RDWR);
    } else if (state_->phase == State::Phase::created) {
        failLater(state_->endLocked(connectionError(XpcError::connectionInvalid, state_->serviceName)),
                  *state_->endError);
    }
}

}  // namespace norv
