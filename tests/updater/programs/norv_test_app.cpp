// A stand-in for the application in tests of the updater. What it does comes from
// Contents/Resources/test-behaviour.json in the bundle it runs from, so that an old and a new
// bundle can behave differently:
//   {"mode": "report" | "quit" | "stay" | "record" | "stage", ...}
// Every mode first appends "<version> <pid>\n" to "launchLog" when given.
//   report  moves "resultFile" to "last-update-result.json" beside it, as the application does
//           at its start, and ends
//   quit    ends at once
//   stay    runs until it is killed
//   record  writes its argument vector as a JSON array to "recordFile" and ends
//   process writes {"pid", "session", "descriptors": {number: target}} to "recordFile" and ends
//   stage   asks its bundle's updater service (or the one at "servicePath") to stage
//           "expectedVersion" and writes the answer to "replyFile" as {"reply": text or null} or
//           {"error": description}, then ends
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "adapters/linux/xpc/UnixSocketXpc.h"
#include "adapters/linux/xpc/UnixSocketXpcClientConnection.h"
#include "update_core/BundleFacts.h"
#include "update_core/UpdaterXPC.h"

namespace fs = std::filesystem;
using namespace norv;

namespace {

std::string textOf(const nlohmann::json& behaviour, const char* key) {
    const auto found = behaviour.find(key);
    return found != behaviour.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

int stage(const fs::path& bundle, const nlohmann::json& behaviour) {
    const std::string servicePath = textOf(behaviour, "servicePath");
    auto connection = std::make_shared<UnixSocketXpcClientConnection>(
        std::string(UpdaterXPC::name),
        UnixSocketXpcClientConnection::spawning(servicePath.empty() ? UnixSocketXpc::serviceExecutable(bundle, UpdaterXPC::name)
                                                                    : fs::path(servicePath)));
    connection->setRemoteObjectInterface({"NorvUpdaterProtocol", {"stageWithExpectedVersion:reply:"}});
    connection->resume();
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<nlohmann::json> answer;
    const auto settle = [&](nlohmann::json value) {
        std::lock_guard lock(mutex);
        if (!answer) answer = std::move(value);
        answered.notify_all();
    };
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [&](const PlatformError& error) { settle({{"error", error.localizedDescription}}); });
    proxy->invoke("stageWithExpectedVersion:reply:", textOf(behaviour, "expectedVersion"),
                  [&](std::optional<std::string> text) {
                      settle({{"reply", text ? nlohmann::json(*text) : nlohmann::json(nullptr)}});
                  });
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, std::chrono::seconds(120), [&] { return answer.has_value(); })) return 3;
    connection->invalidate();
    writeFile(textOf(behaviour, "replyFile"), answer->dump());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    const fs::path bundle = executable.parent_path().parent_path().parent_path();
    const auto behaviour = [&] {
        std::ifstream in(bundle / "Contents" / "Resources" / "test-behaviour.json");
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }();
    if (!behaviour.is_object()) return 2;

    if (const auto launchLog = textOf(behaviour, "launchLog"); !launchLog.empty()) {
        const auto facts = BundleFacts::read(bundle);
        std::ofstream(launchLog, std::ios::app) << (facts ? facts->versionString : "?") << " " << ::getpid() << "\n";
    }
    const std::string mode = textOf(behaviour, "mode");
    if (mode == "report") {
        const fs::path result = textOf(behaviour, "resultFile");
        std::error_code ignored;
        fs::rename(result, result.parent_path() / "last-update-result.json", ignored);
        return 0;
    }
    if (mode == "stay") {
        for (;;) ::pause();
    }
    if (mode == "record") {
        nlohmann::json arguments = nlohmann::json::array();
        for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
        writeFile(textOf(behaviour, "recordFile"), arguments.dump());
        return 0;
    }
    if (mode == "process") {
        nlohmann::json descriptors = nlohmann::json::object();
        std::error_code error;
        for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
            std::error_code unreadable;
            const auto target = fs::read_symlink(it->path(), unreadable).string();
            // The listing's own descriptor is the only one that leads to this folder.
            if (!unreadable && target.find("/fd") == std::string::npos) descriptors[it->path().filename().string()] = target;
        }
        writeFile(textOf(behaviour, "recordFile"),
                  nlohmann::json{{"pid", ::getpid()}, {"session", ::getsid(0)}, {"descriptors", descriptors}}.dump());
        return 0;
    }
    if (mode == "stage") return stage(bundle, behaviour);
    return 0;
}
