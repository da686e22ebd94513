// Throughput through the tunnel and the time to connect, each against Debian's v2ray configured
// by hand: the same VMess server, the same HTTP server behind it, all on 127.0.0.1.
//
//   bench_tunnel_throughput [--size-mib=64] [--runs=5] [--desktop-settings=keyfile|memory]
//
// The desktop proxy setting lives in a keyfile of the run's own (as in the tests), which writes
// and flushes a file for every change; --desktop-settings=memory keeps it in the provider's
// memory instead, to show that file's share of the connect time.
//
// The hand-configured pair is a v2ray client with an HTTP inbound and a VMess outbound, written
// here by hand; the downloads through it and through the tunnel take turns. The tunnel is the real road: this program lays out a sealed NORV.app around
// itself with the built providers, runs itself from there as the application, connects with the
// VPN manager on the Linux adapters and downloads through the provider's HTTP inbound. Connect
// time runs from `connect` to the manager's state connected, against the hand client's own start
// (from its start to both inbounds answering) plus one node-probe round trip through it, which
// the tunnel makes before it reports connected; the first connect of the application also
// installs the system extension, so it is shown apart, and so is the first connect of each later
// launch over the same profile, which finds the extension installed.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTools.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"
#include "support/V2RayVMessServer.h"

namespace {
namespace fs = std::filesystem;
using namespace norv;
using Json = nlohmann::json;

constexpr const char* userId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Downloads everything a GET through the HTTP proxy at `proxy` gives; bytes per second, or 0
// when fewer than `expected` bytes came.
double download(std::uint16_t proxy, int target, std::uint64_t expected, const std::string& path = "/data") {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxy);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint64_t received = 0;
    const auto start = bench::Clock::now();
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(target);
        const std::string request = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        std::vector<char> buffer(1 << 16);
        for (ssize_t count; (count = ::recv(socket, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<std::uint64_t>(count);
    }
    const double seconds = bench::secondsSince(start);
    ::close(socket);
    return received >= expected ? static_cast<double>(expected) / seconds : 0;
}

int application(std::uint64_t size, int runs) {
    TunnelApplicationRig app;
    const auto inbound = static_cast<std::uint16_t>(std::stoi(std::getenv("NORV_BENCH_INBOUND_PORT")));
    const auto vmessPort = static_cast<std::uint16_t>(std::stoi(std::getenv("NORV_BENCH_VMESS_PORT")));
    const int httpPort = std::stoi(std::getenv("NORV_BENCH_HTTP_PORT"));
    app.setInboundPort(inbound);
    if (!app.runUntil([&] { return app.vpn->manager() != nullptr; })) return 1;

    std::optional<bench::Clock::time_point> connectedAt;
    app.vpn->onChange = [&](VPNManager& manager) {
        if (manager.state() == VPNManager::State::connected && !connectedAt) connectedAt = bench::Clock::now();
    };
    const Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"address", "127.0.0.1"}};
    const auto connect = [&]() -> double {
        connectedAt.reset();
        const auto start = bench::Clock::now();
        app.vpn->connect(TunnelApplicationRig::credentials(userId, vmessPort), server, std::nullopt, std::nullopt);
        if (!app.runUntil([&] { return connectedAt.has_value(); })) return -1;
        return std::chrono::duration<double>(*connectedAt - start).count();
    };
    const auto disconnect = [&] {
        app.vpn->disconnect();
        app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; });
        // A start waits until 1.5 s after the last stop: keep that out of the connect time.
        app.runUntil([] { return false; }, std::chrono::seconds(2));
    };
    Json result;
    if (std::getenv("NORV_BENCH_RELAUNCH")) {
        // A later launch: the extension is installed; the launch check activates it, as the
        // application's delegate does, and the user connects at once.
        app.gate->refreshIfInstalled();
        result["relaunchConnect"] = connect();
        disconnect();
        std::printf("RESULT %s\n", result.dump().c_str());
        return 0;
    }
    result["firstConnect"] = connect();
    disconnect();
    std::vector<double> connects;
    for (int i = 0; i < 3; ++i) {
        connects.push_back(connect());
        if (i < 2) disconnect();
    }
    result["connect"] = bench::median(connects);
    // Interleaved with the hand-configured client, so that both meet the same load.
    const auto handProxy = static_cast<std::uint16_t>(std::stoi(std::getenv("NORV_BENCH_HAND_PROXY_PORT")));
    std::vector<double> rates;
    std::vector<double> handRates;
    for (int i = 0; i < runs; ++i) {
        rates.push_back(download(static_cast<std::uint16_t>(inbound + 1), httpPort, size));
        handRates.push_back(download(handProxy, httpPort, size));
    }
    result["throughput"] = bench::median(rates);
    result["handThroughput"] = bench::median(handRates);
    app.vpn->disconnect();
    app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; });
    std::printf("RESULT %s\n", result.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::uint64_t sizeMiB = 64;
    int runs = 5;
    std::string desktopSettings = "keyfile";
    for (int i = 1; i < argc; ++i) {
        if (auto value = bench::flagValue(argv[i], "--size-mib=")) sizeMiB = std::stoull(*value);
        else if (auto count = bench::flagValue(argv[i], "--runs=")) runs = std::stoi(*count);
        else if (auto backend = bench::flagValue(argv[i], "--desktop-settings=");
                 backend && (*backend == "keyfile" || *backend == "memory")) desktopSettings = *backend;
        else {
            std::fprintf(stderr, "usage: bench_tunnel_throughput [--size-mib=64] [--runs=5] [--desktop-settings=keyfile|memory]\n");
            return 2;
        }
    }
    const std::uint64_t size = sizeMiB << 20;
    if (std::getenv("NORV_BENCH_TUNNEL_APPLICATION")) return application(size, runs);

    LoopbackHttpServer http([size](const LoopbackHttpServer::Request& request) {
        // The tunnel's node probe.
        if (request.target == "/probe") return LoopbackHttpServer::Response::text(204, "");
        LoopbackHttpServer::Response response;
        response.generatedBytes = size;
        return response;
    });
    V2RayVMessServer vmess(userId);
    if (!vmess.running()) {
        std::fprintf(stderr, "the VMess server did not start:\n%s\n", vmess.log().c_str());
        return 1;
    }

    // The pair configured by hand.
    TemporaryFolder scratch;
    const std::uint16_t handPort = freeLoopbackPort();
    const Json hand{{"log", {{"loglevel", "warning"}}},
                    {"inbounds", Json::array({{{"listen", "127.0.0.1"}, {"port", handPort}, {"protocol", "socks"}, {"settings", {{"auth", "noauth"}}}},
                                              {{"listen", "127.0.0.1"}, {"port", handPort + 1}, {"protocol", "http"}, {"settings", Json::object()}}})},
                    {"outbounds", Json::array({{{"protocol", "vmess"},
                                                {"settings", {{"vnext", Json::array({{{"address", "127.0.0.1"}, {"port", vmess.port()},
                                                                                       {"users", Json::array({{{"id", userId}, {"alterId", 0}}})}}})}}}}})}};
    scratch.write("hand.json", hand.dump());
    std::vector<double> engineStarts;
    pid_t client = -1;
    for (int i = 0; i < 3; ++i) {
        endProcess(client);
        const auto start = bench::Clock::now();
        client = startV2Ray(scratch / "hand.json", scratch / "hand.log");
        while (!(loopbackAccepts(handPort) && loopbackAccepts(static_cast<std::uint16_t>(handPort + 1)))) {
            if (bench::secondsSince(start) > 10) {
                std::fprintf(stderr, "the hand-configured client did not start\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engineStarts.push_back(bench::secondsSince(start));
    }
    // The client stays up: the application downloads through it and through the tunnel in turn.
    // One probe round trip through it: what the tunnel's start adds to the engine's own.
    std::vector<double> probeTrips;
    for (int i = 0; i < 5; ++i) {
        const auto start = bench::Clock::now();
        download(static_cast<std::uint16_t>(handPort + 1), http.port(), 0, "/probe");
        probeTrips.push_back(bench::secondsSince(start));
    }

    // The tunnel, from a sealed application around this program.
    for (const char* folder : {"Applications", "home", "config", "data", "run"}) fs::create_directories(scratch / folder);
    fs::permissions(scratch / "run", fs::perms::owner_all);
    const fs::path bundle = scratch / "Applications" / "NORV.app";
    if (auto laidOut = layOutSealedApplication(bundle, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE,
                                               NORV_CODESIGN_CERTIFICATES_FILE);
        !laidOut) {
        std::fprintf(stderr, "cannot lay out the application: %s\n", laidOut.error().c_str());
        return 1;
    }
    const fs::path output = scratch / "application.log";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions options;
    options.standardOutput = out;
    options.standardError = out;
    options.environment = {"NORV_BENCH_TUNNEL_APPLICATION=1",
                           "HOME=" + (scratch / "home").string(),
                           "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                           "XDG_DATA_HOME=" + (scratch / "data").string(),
                           "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
                           "GSETTINGS_BACKEND=" + desktopSettings,
                           "NORV_APPLICATIONS_FOLDER=" + (scratch / "Applications").string(),
                           "NORV_OS_VERSION=14.6",
                           "NORV_BENCH_INBOUND_PORT=" + std::to_string(freeLoopbackPortPair()),
                           "NORV_BENCH_VMESS_PORT=" + std::to_string(vmess.port()),
                           "NORV_BENCH_HTTP_PORT=" + std::to_string(http.port()),
                           "NORV_BENCH_HAND_PROXY_PORT=" + std::to_string(handPort + 1),
                           "NORV_TUNNEL_PROBE_URL=http://127.0.0.1:" + std::to_string(http.port()) + "/probe"};
    const fs::path executable = bundle / "Contents" / "MacOS" / "NORV";
    std::vector<std::string> arguments{executable.string(), "--size-mib=" + std::to_string(sizeMiB), "--runs=" + std::to_string(runs)};
    auto child = spawnProcess(executable, arguments, options);
    bool ran = child && waitForChild(*child) == 0;
    // Launched again over the same profile, three times.
    options.environment.push_back("NORV_BENCH_RELAUNCH=1");
    for (int i = 0; ran && i < 3; ++i) {
        child = spawnProcess(executable, arguments, options);
        ran = child && waitForChild(*child) == 0;
    }
    ::close(out);
    endProcess(client);
    if (!ran) {
        std::fprintf(stderr, "the application run failed:\n%s\n", scratch.read("application.log").c_str());
        return 1;
    }
    Json result;
    std::vector<double> relaunchConnects;
    std::istringstream lines(scratch.read("application.log"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("RESULT ", 0) != 0) continue;
        const Json figures = Json::parse(line.substr(7));
        if (figures.contains("relaunchConnect")) relaunchConnects.push_back(figures["relaunchConnect"].get<double>());
        else result = figures;
    }
    if (result.is_null()) {
        std::fprintf(stderr, "the application gave no figures:\n%s\n", scratch.read("application.log").c_str());
        return 1;
    }
    const double handRate = result["handThroughput"].get<double>() / (1 << 20);
    const double tunnelRate = result["throughput"].get<double>() / (1 << 20);
    const double engineStart = bench::median(engineStarts) * 1000;
    std::printf("| measure | v2ray by hand | NORV tunnel | goal |\n|---|---|---|---|\n");
    std::printf("| throughput, %llu MiB GET, median of %d | %.0f MiB/s | %.0f MiB/s (%.2fx) | >= 0.95x |\n",
                static_cast<unsigned long long>(sizeMiB), runs, handRate, tunnelRate, tunnelRate / handRate);
    const double probeTrip = bench::median(probeTrips) * 1000;
    std::printf("| start to connected, median of 3 | %.0f ms (engine start) + %.1f ms (one probe) | %.0f ms (+%.0f ms) | "
                "engine + probe + <= 50 ms |\n",
                engineStart, probeTrip, result["connect"].get<double>() * 1000,
                result["connect"].get<double>() * 1000 - engineStart - probeTrip);
    std::printf("| first connect, installing the extension | | %.0f ms | |\n", result["firstConnect"].get<double>() * 1000);
    if (!relaunchConnects.empty()) {
        const double relaunch = bench::median(relaunchConnects) * 1000;
        std::printf("| first connect after a later launch, median of %zu | %.0f ms (engine start) + %.1f ms (one probe) | "
                    "%.0f ms (+%.0f ms) | engine + probe + <= 100 ms |\n",
                    relaunchConnects.size(), engineStart, probeTrip, relaunch, relaunch - engineStart - probeTrip);
    }
    return 0;
}
