/*
 * Wires one provider to the inherited socket and keeps the process alive around it. Control runs
 * on two threads: a reader takes frames off the socket and checks them, and the main queue runs
 * the provider, which answers through a shared, locked send. The peer is admitted before
 * preferences, desktop or engine are touched. The end comes when the provider calls `finished`,
 * which stops the queue; the socket is then shut down, the reader joined and the engine stopped,
 * in that order.
 */
#include "provider/ProviderMain.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/SystemClock.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "foundation/DeploymentSettings.h"
#include "provider/ProviderCallerCheck.h"
#include "tunnel_config/NetworkModel.h"
#include "tunnel_config/TunnelSideEnvironment.h"
#include "tunnel_config/XConstant.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv::ProviderMain {
namespace fs = std::filesystem;

namespace {

// A relative XDG_RUNTIME_DIR counts as unset. The fallback carries the user id, so two users never
// share a folder: user 1000 gets /tmp/norv-tunnel-1000.
fs::path runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return fs::path(runtime) / "norv-tunnel";
    return fs::path("/tmp") / ("norv-tunnel-" + std::to_string(::getuid()));
}

LocalInbounds inboundsFromPreferences() {
    // The SOCKS5 inbound on the tunnel side's inbound port, the HTTP inbound on the next one.
    const std::int64_t port = NetworkModel::current().inboundPort;
    // The upper bound leaves room for the second port: 65534 gives 65534 and 65535, while 65535
    // would wrap the HTTP port to 0. Out of range, the default inbounds are returned.
    if (port < 1 || port > 65534) return {};
    return LocalInbounds{static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(port + 1)};
}

}  // namespace

int run(PacketTunnelProvider::Engine engine) {
    // Line buffering sends each log line out as it is completed, also when stdout is a pipe or a
    // file, where it would otherwise wait for a full block.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto log = std::make_shared<StdoutLog>();
    const char* socketSetting = std::getenv(std::string(TunnelProviderWire::socketVariable).c_str());
    if (!socketSetting || std::string(socketSetting) != std::to_string(TunnelProviderWire::socketDescriptor)) {
        log->line("[tunnel] not started by a tunnel connection");
        return 1;
    }
    ::unsetenv(std::string(TunnelProviderWire::socketVariable).c_str());
    int socket = TunnelProviderWire::socketDescriptor;

    // Only the signed application may drive the tunnel.
    CmsCodeSigning codeSigning{fs::path(DeploymentSettings::codeSigningTrustedRoots),
                               fs::path(DeploymentSettings::codeSigningNotaryRoots)};
    const UnixSocketXpcCallerCheck callerCheck(codeSigning);
    ProviderCallerCheck peerCheck(
        callerCheck,
        CodeSignatureCheck::Requirement{std::string(applicationIdentifier), std::string(CodeSignatureCheck::team)}.string(),
        *log);
    const auto challenge = peerCheck.admitCreator(socket);
    if (!challenge) {
        ::close(socket);
        return 1;
    }
    // Sent without the lock below, since no other thread exists yet to write to the socket.
    UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(*challenge));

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
        // Held for the whole frame, so that a status and a reply sent from different threads
        // cannot mix their bytes.
        std::lock_guard lock(sendMutex);
        UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(message));
    };

    const std::string engineName = engine == PacketTunnelProvider::Engine::legacy ? "legacy" : "sdk";
    std::shared_ptr<DesktopProxy> desktopProxy;
    if (DesktopProxy::available()) {
        // The saved values have to outlast the provider that wrote them, so the configuration
        // folder comes first; the runtime folder, which may vanish at logout, is only the
        // fallback.
        desktopProxy = std::make_shared<DesktopProxy>(folders.config().value_or(runtimeFolder()) / "norv" / "tunnel" /
                                                      "desktop-proxy-saved.json");
        // A provider that ended without restoring left the user's values behind.
        if (desktopProxy->hasSavedValues()) {
            log->line("[tunnel] restoring the desktop proxy setting that an earlier tunnel left behind");
            // A failed restore is logged and the provider carries on.
            if (auto restored = desktopProxy->restore(); !restored) log->line("[tunnel] " + restored.error());
        }
    }

    PacketTunnelProvider::Ports ports;
    ports.mainQueue = queue;
    ports.log = log;
    ports.clock = std::make_shared<SystemClock>();
    ports.groupDefaults = groupDefaults;
    ports.darwinNotify = std::make_shared<SocketFolderDarwinNotify>(*notifyFolder);
    // Each engine kind has a working folder of its own, so the two programs do not overwrite each
    // other's files.
    ports.engine = std::make_shared<EngineProcess>(fs::path(enginePath), runtimeFolder() / engineName);
    ports.desktopProxy = desktopProxy;
    ports.inbounds = inboundsFromPreferences;
    // These callbacks refer to locals of this function through `send`; the provider is declared
    // after them and so is released before them.
    ports.sendStatus = [&](int status) { send(TunnelProviderWire::Status{status}); };
    ports.sendReply = [&](std::uint64_t id, std::optional<Bytes> reply) { send(TunnelProviderWire::Reply{id, std::move(reply)}); };
    ports.finished = [queue] { queue->stop(); };
    const auto provider = PacketTunnelProvider::create(engine, ports);

    // The weak pointer keeps queued work from prolonging the provider's life; work that runs after
    // its release does nothing.
    std::thread reader([&, socket, queue, weak = std::weak_ptr<PacketTunnelProvider>(provider)] {
        UnixSocketXpcSenderReader frames(socket);
        while (auto frame = frames.next()) {
            auto message = peerCheck.admit(*frame);
            // One refused or undecodable frame ends the reading for good, and the provider is then
            // told that the application has gone, just as when the socket closes.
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
    queue->run();
    // The application's end of the socket may stay open; closing ours ends the reader.
    ::shutdown(socket, SHUT_RDWR);
    // Joined before the socket is closed, so the reader never reads from a descriptor number that
    // has been given to something else, and before the locals it refers to go away.
    reader.join();
    ::close(socket);
    // The ports were copied into the provider, but both copies share one engine, so this reaches
    // the same process however the queue came to stop.
    ports.engine->stop();
    return 0;
}

}  // namespace norv::ProviderMain
