#include "provider/ProviderMain.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/SystemClock.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "foundation/DeploymentSettings.h"
#include "provider/HttpNodeProbe.h"
#include "tunnel_config/NetworkModel.h"
#include "tunnel_config/TunnelSideEnvironment.h"
#include "tunnel_config/XConstant.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv::ProviderMain {
namespace fs = std::filesystem;

namespace {

// The process admitted to drive the tunnel, and a pidfd that tells whether it still runs: while it
// does, its number names no other process.
struct AdmittedProcess {
    ProcessIdentifier process = 0;
    uid_t user = static_cast<uid_t>(-1);
    std::shared_ptr<const FileDescriptor> handle;

    bool stillRuns() const {
        pollfd ended{handle->get(), POLLIN, 0};
        return handle->valid() && ::poll(&ended, 1, 0) == 0;
    }
};

// The process that made the socket pair, as the kernel names it.
std::optional<AdmittedProcess> creatorOf(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    auto handle = std::make_shared<const FileDescriptor>(static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0)));
    if (!handle->valid()) return std::nullopt;
    return AdmittedProcess{credentials.pid, credentials.uid, std::move(handle)};
}

fs::path runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return fs::path(runtime) / "norv-tunnel";
    return fs::path("/tmp") / ("norv-tunnel-" + std::to_string(::getuid()));
}

// The signals that ask the provider to end: logout, shutdown, a closed terminal, Ctrl-C. They are
// blocked in every thread (the engine's child resets its mask) and taken by one thread of their
// own, so the tunnel stops on the main queue like any other end.
sigset_t endingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&signals, signal);
    return signals;
}

std::shared_ptr<NodeProbe> probeFromSettings(Log& log) {
    std::string url(DeploymentSettings::tunnelProbeUrl);
    if (const char* chosen = std::getenv(std::string(probeUrlVariable).c_str()); chosen && chosen[0]) url = chosen;
    auto probe = HttpNodeProbe::create(url);
    if (!probe) log.line("[tunnel] the probe destination is not an http URL with a host; no start can be proven");
    return probe;
}

LocalInbounds inboundsFromPreferences() {
    // The SOCKS5 inbound on the tunnel side's inbound port, the HTTP inbound on the next one.
    const std::int64_t port = NetworkModel::current().inboundPort;
    if (port < 1 || port > 65534) return {};
    return LocalInbounds{static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(port + 1)};
}

}  // namespace

int run(PacketTunnelProvider::Engine engine) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t ending = endingSignals();
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    auto log = std::make_shared<StdoutLog>();
    const char* socketSetting = std::getenv(std::string(TunnelProviderWire::socketVariable).c_str());
    if (!socketSetting || std::string(socketSetting) != std::to_string(TunnelProviderWire::socketDescriptor)) {
        log->line("[tunnel] not started by a tunnel connection");
        return 1;
    }
    ::unsetenv(std::string(TunnelProviderWire::socketVariable).c_str());
    int socket = TunnelProviderWire::socketDescriptor;

    // Only the signed application may drive the tunnel: the peer must be this user's process
    // whose executable lies in a bundle of the application's identifier sealed by the maker's team.
    CmsCodeSigning codeSigning{fs::path(DeploymentSettings::codeSigningTrustedRoots),
                               fs::path(DeploymentSettings::codeSigningNotaryRoots)};
    // The creator of the socket is checked at once, and the sender of every message after: a
    // message from any other process than the one admitted is checked in its own right.
    const UnixSocketXpcCallerCheck callerCheck(codeSigning);
    const std::string requirement =
        CodeSignatureCheck::Requirement{std::string(applicationIdentifier), std::string(CodeSignatureCheck::team)}.string();
    auto admitted = creatorOf(socket);
    if (!admitted ||
        !callerCheck.admits({admitted->process, admitted->user, admitted->handle->get()}, requirement)) {
        log->line("[tunnel] refused a peer that is not the signed application (pid " +
                  std::to_string(admitted ? admitted->process : 0) + ")");
        ::close(socket);
        return 1;
    }

    const XdgFolders folders(XdgEnvironment::fromProcess());
    const fs::path preferences = folders.config().value_or(fs::path("/nonexistent")) / "norv" / "preferences";
    auto defaults = std::make_shared<PlistUserDefaultsProvider>(
        preferences, engine == PacketTunnelProvider::Engine::legacy ? "com.brenhold.norv.tunnel" : "com.brenhold.norv.sdk-xray",
        *log);
    TunnelSideEnvironment::install(defaults, std::make_shared<XdgFolders>(XdgEnvironment::fromProcess()));
    const auto groupDefaults = defaults->suite(XConstant::suiteName);
    const auto notifyFolder = SocketFolderDarwinNotify::defaultFolder();
    if (!groupDefaults || !notifyFolder) {
        log->line("[tunnel] the application group's preferences or the notification folder cannot be opened");
        return 1;
    }

    auto queue = std::make_shared<RunLoopMainQueue>();
    std::mutex sendMutex;
    auto send = [&](const TunnelProviderWire::ToApplication& message) {
        std::lock_guard lock(sendMutex);
        UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(message));
    };

    const std::string engineName = engine == PacketTunnelProvider::Engine::legacy ? "legacy" : "sdk";
    std::shared_ptr<DesktopProxy> desktopProxy;
    if (DesktopProxy::available()) {
        desktopProxy = std::make_shared<DesktopProxy>(folders.config().value_or(runtimeFolder()) / "norv" / "tunnel" /
                                                      "desktop-proxy-saved.json");
        // A provider that ended without restoring left the user's values behind.
        if (desktopProxy->hasSavedValues()) {
            log->line("[tunnel] restoring the desktop proxy setting that an earlier tunnel left behind");
            if (auto restored = desktopProxy->restore(); !restored) log->line("[tunnel] " + restored.error());
        }
    }

    PacketTunnelProvider::Ports ports;
    ports.mainQueue = queue;
    ports.log = log;
    ports.clock = std::make_shared<SystemClock>();
    ports.groupDefaults = groupDefaults;
    ports.darwinNotify = std::make_shared<SocketFolderDarwinNotify>(*notifyFolder);
    ports.engine = std::make_shared<EngineProcess>(fs::path(enginePath), runtimeFolder() / engineName);
    ports.probe = probeFromSettings(*log);
    ports.desktopProxy = desktopProxy;
    ports.inbounds = inboundsFromPreferences;
    ports.sendStatus = [&](int status) { send(TunnelProviderWire::Status{status}); };
    ports.sendReply = [&](std::uint64_t id, std::optional<Bytes> reply) { send(TunnelProviderWire::Reply{id, std::move(reply)}); };
    ports.finished = [queue] { queue->stop(); };
    const auto provider = PacketTunnelProvider::create(engine, ports);

    std::thread reader([&, socket, queue, weak = std::weak_ptr<PacketTunnelProvider>(provider)] {
        UnixSocketXpcSenderReader frames(socket);
        while (auto frame = frames.next()) {
            const auto& sender = frame->sender;
            const bool fromAdmitted = sender && sender->process == admitted->process && sender->user == admitted->user &&
                                      admitted->stillRuns();
            if (!fromAdmitted) {
                if (!sender || !sender->processHandle ||
                    !callerCheck.admits({sender->process, sender->user, sender->processHandle->get()}, requirement)) {
                    log->line("[tunnel] refused a message from a process that is not the signed application (pid " +
                              std::to_string(sender ? sender->process : 0) + ")");
                    break;
                }
                admitted = AdmittedProcess{sender->process, sender->user, sender->processHandle};
            }
            auto message = TunnelProviderWire::decodeToProvider(frame->payload);
            if (!message) break;
            queue->async([weak, message = std::move(*message)] {
                const auto self = weak.lock();
                if (!self) return;
                if (const auto* start = std::get_if<TunnelProviderWire::Start>(&message)) self->start(start->protocol, start->options);
                else if (std::holds_alternative<TunnelProviderWire::Stop>(message)) self->stop();
                else {
                    const auto& m = std::get<TunnelProviderWire::Message>(message);
                    self->handleMessage(m.id, m.data);
                }
            });
        }
        queue->async([weak] {
            if (auto self = weak.lock()) self->applicationGone();
        });
    });
    std::atomic<bool> ended = false;
    std::thread signals([&ended, ending, queue, weak = std::weak_ptr<PacketTunnelProvider>(provider)] {
        const timespec wake{0, 200'000'000};
        while (!ended) {
            const int signal = ::sigtimedwait(&ending, nullptr, &wake);
            if (signal <= 0) continue;
            queue->async([weak, signal] {
                if (auto self = weak.lock()) self->terminate(signal);
            });
        }
    });
    queue->run();
    ended = true;
    signals.join();
    // The application's end of the socket may stay open; closing ours ends the reader.
    ::shutdown(socket, SHUT_RDWR);
    reader.join();
    ::close(socket);
    ports.engine->stop();
    return 0;
}

}  // namespace norv::ProviderMain
