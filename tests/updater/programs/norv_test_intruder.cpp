// A process that is not the application trying to pass the updater's caller check as the
// application: it makes the socket pair, forks a child that keeps both ends and becomes the signed
// application itself (exec); once it runs as the application, the child starts the service on
// one end and asks it, on the other, to stage an update.
//   norv_test_intruder <application executable> <service executable> <expected version> <reply file>
// The child writes {"reply": text or null} when the service answers, {"error": "closed"} when it
// closes the connection unanswered.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace fs = std::filesystem;
using namespace norv;

namespace {

bool runsAs(pid_t process, const fs::path& executable) {
    std::error_code unreadable;
    return fs::read_symlink("/proc/" + std::to_string(process) + "/exe", unreadable) == executable;
}

int askAsTheChild(pid_t parent, const fs::path& application, const fs::path& service, const std::string& version,
                  const fs::path& replyFile, int mine, int theirs) {
    for (int tries = 0; !runsAs(parent, application); ++tries) {
        if (tries > 1000) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // As the application's own client does, so that this process's credentials come with the message.
    UnixSocketXpcSenderReader::passCredentials(theirs);
    SpawnOptions options;
    options.standardOutput = 1;
    options.standardError = 2;
    options.descriptors = {{theirs, UnixSocketXpcWire::serviceSocketDescriptor}};
    options.environment = {std::string(UnixSocketXpcWire::serviceSocketVariable) + "=" +
                           std::to_string(UnixSocketXpcWire::serviceSocketDescriptor)};
    const auto started = spawnProcess(service, {service.string()}, options);
    ::close(theirs);
    if (!started) return 4;
    UnixSocketXpcWire::sendFrame(mine, UnixSocketXpcWire::encode(UnixSocketXpcWire::Request{
                                           1, "NorvUpdaterProtocol", "stageWithExpectedVersion:reply:", version, ""}));
    UnixSocketXpcWire::FrameReader reader(mine);
    const auto payload = reader.next();
    const auto reply = payload ? UnixSocketXpcWire::decodeReply(*payload) : std::nullopt;
    nlohmann::json answer = {{"error", "closed"}};
    if (reply) answer = {{"reply", reply->text ? nlohmann::json(*reply->text) : nlohmann::json(nullptr)}};
    ::close(mine);
    waitForChild(*started);
    std::ofstream(replyFile, std::ios::trunc) << answer.dump();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const fs::path application = argv[1];
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) return askAsTheChild(parent, application, argv[2], argv[3], argv[4], ends[0], ends[1]);
    // The pair's ends close on exec: the application runs without them, as the maker of the pair.
    char* const arguments[] = {argv[1], nullptr};
    ::execv(application.c_str(), arguments);
    return 1;
}
