// What the cases that run the real providers and the proxy engine end to end share: the folders of
// one case (home, configuration with a desktop proxy keyfile, data, runtime, Applications), the
// sealed NORV.app laid out around a link to this very test program, and running that program from
// there as the application with one disabled child test of the caller's; a GET through the
// engine's HTTP inbound; and the engines a case's providers started.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/system/LinuxSystemInfo.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"
#include "support/V2RayVMessServer.h"

namespace norv::endtoend {

inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One GET of `path` at the target through the engine's HTTP inbound; the whole answer, or empty
// when it failed.
inline std::string getThroughInbound(std::uint16_t inbound, int target, const std::string& path = "/probe") {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{2, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(inbound);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(target);
        const std::string request = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t count; (count = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    return answer;
}

// The processes whose program has this file name and whose environment names the runtime folder
// of the case (so neither another case's nor the VMess server's). The engine's command line names
// no file of the case: it reads its configuration from its standard input.
inline std::vector<pid_t> processesOfThisTest(const std::string& programName, const std::string& runtime) {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    if (runtime.empty()) return found;
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::error_code error;
        if (fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", error).filename() != programName) continue;
        std::ifstream in(fs::path("/proc") / entry->d_name / "environ");
        // NUL-separated entries; one in front, so that the first entry matches like the others.
        const std::string variables = std::string(1, '\0') + std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (variables.find('\0' + marker + '\0') != std::string::npos) found.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return found;
}

inline std::vector<pid_t> enginesOfThisTest(const std::string& runtime = environment("XDG_RUNTIME_DIR")) {
    return processesOfThisTest("v2ray", runtime);
}

inline std::vector<pid_t> providersOfThisTest(const std::string& runtime = environment("XDG_RUNTIME_DIR")) {
    auto found = processesOfThisTest("com.brenhold.norv.tunnel", runtime);
    const auto sdk = processesOfThisTest("com.brenhold.norv.sdk-xray", runtime);
    found.insert(found.end(), sdk.begin(), sdk.end());
    return found;
}

class SealedApplicationRun {
public:
    static constexpr const char* initialKeyfile =
        "[system/proxy]\nmode='auto'\n\n[system/proxy/http]\nhost='proxy.example.org'\nport=3128\n";

    SealedApplicationRun() {
        namespace fs = std::filesystem;
        for (const char* folder : {"Applications", "home", "config/glib-2.0/settings", "data", "run"}) {
            fs::create_directories(root / folder);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        root.write("config/glib-2.0/settings/keyfile", initialKeyfile);
    }

    Expected<void, std::string> layOut() {
        return layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE, NORV_CODESIGN_CERTIFICATES_FILE);
    }

    // Runs the child test `childTest` of this program as the application on the system version,
    // with the extra "NAME=value" entries; its exit status (-1 when it hung or died, -2 when it
    // did not start).
    int run(const std::string& childTest, const std::string& systemVersion, std::vector<std::string> extraEnvironment,
            std::chrono::seconds limit = std::chrono::seconds(90)) {
        const std::filesystem::path executable = application / "Contents" / "MacOS" / "NORV";
        const std::filesystem::path output = root / "application.log";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = applicationEnvironment(root.path(), systemVersion, "keyfile");
        options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        auto child = spawnProcess(executable,
                                  {executable.string(), "--gtest_filter=" + childTest, "--gtest_also_run_disabled_tests"}, options);
        ::close(out);
        if (!child) return -2;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(*child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(*child, SIGKILL);
                ::waitpid(*child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string applicationLog() const { return root.read("application.log"); }

    TemporaryFolder root;
    std::filesystem::path application = root / "Applications" / "NORV.app";
};

}  // namespace norv::endtoend
