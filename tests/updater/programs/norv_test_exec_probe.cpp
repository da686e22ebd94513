// A process that is not the application trying to pass a service's caller check with a message
// it wrote before it became the application: it makes the socket pair, asks for the sender's
// credentials on the service's end, writes the message, forks a keeper that starts the service
// once this process runs as the application, and then becomes the signed application (exec).
//   norv_test_exec_probe <service executable> <socket variable> <payload file> <answers file>
//                        <application executable> [application arguments...]
// The keeper writes {"frames": [payloads the service sent, in order], "status": its exit status}
// once the service has closed the connection (or after 20 s, when it closes its own end).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace fs = std::filesystem;
using namespace norv;

namespace {

fs::path executableOf(pid_t process) {
    std::error_code unreadable;
    return fs::read_symlink("/proc/" + std::to_string(process) + "/exe", unreadable);
}

int keep(pid_t parent, const fs::path& probe, const fs::path& service, const std::string& variable,
         const fs::path& answersFile, int mine, int theirs) {
    // The service starts only once the maker of the pair runs as the application.
    for (int tries = 0; executableOf(parent) == probe; ++tries) {
        if (tries > 2000) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SpawnOptions options;
    options.standardOutput = 1;
    options.standardError = 2;
    options.descriptors = {{theirs, 3}};
    options.environment = {variable + "=3"};
    const auto started = spawnProcess(service, {service.string()}, options);
    ::close(theirs);
    if (!started) return 4;
    nlohmann::json frames = nlohmann::json::array();
    UnixSocketXpcWire::FrameReader reader(mine);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{mine, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        const auto payload = reader.next();
        if (!payload) break;
        frames.push_back(*payload);
    }
    ::close(mine);
    const int status = waitForChild(*started);
    std::ofstream(answersFile, std::ios::trunc) << nlohmann::json{{"frames", frames}, {"status", status}}.dump();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    std::ifstream in(argv[3], std::ios::binary);
    const std::string payload{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 1;
    UnixSocketXpcSenderReader::passCredentials(ends[1]);
    // Written now, by this process, before any check could run.
    if (!UnixSocketXpcWire::sendFrame(ends[0], payload)) return 1;
    const pid_t parent = ::getpid();
    const fs::path probe = executableOf(parent);
    const pid_t keeper = ::fork();
    if (keeper < 0) return 1;
    if (keeper == 0) return keep(parent, probe, argv[1], argv[2], argv[4], ends[0], ends[1]);
    // The pair's ends close on exec: the application runs without them, as the maker of the pair.
    std::vector<char*> arguments(argv + 5, argv + argc);
    arguments.push_back(nullptr);
    ::execv(argv[5], arguments.data());
    return 1;
}
