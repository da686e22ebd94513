/*
 * Builds both ends of a connection: the client gets a starter for the service's executable, the
 * service a listener around the socket it inherited. The socket's number travels in an environment
 * entry, and an unusable entry leaves the listener with an empty descriptor.
 */
#include "adapters/linux/xpc/UnixSocketXpc.h"

#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/xpc/UnixSocketXpcClientConnection.h"
#include "adapters/linux/xpc/UnixSocketXpcListener.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace norv {
namespace {

FileDescriptor takeInheritedSocket() {
    const std::string variable(UnixSocketXpcWire::serviceSocketVariable);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return {};
    const std::string_view text(value);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    ::unsetenv(variable.c_str());
    struct stat status {};
    // The entire text must be a number, so "3x" is refused, and numbers below 3 belong to the
    // standard streams. The descriptor must also be open and a socket.
    if (error != std::errc() || end != text.data() + text.size() || descriptor < 3 ||
        ::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return {};
    }
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    return FileDescriptor(descriptor);
}

}  // namespace

std::filesystem::path UnixSocketXpc::serviceExecutable(const std::filesystem::path& bundle, std::string_view serviceName) {
    return LinuxBundle(bundle / "Contents" / "XPCServices" / (std::string(serviceName) + ".xpc")).executablePath();
}

std::shared_ptr<XpcConnection> UnixSocketXpc::connectionToService(std::string_view serviceName) {
    // Nothing is started here; the starter runs when the connection is resumed.
    return std::make_shared<UnixSocketXpcClientConnection>(
        std::string(serviceName), UnixSocketXpcClientConnection::spawning(serviceExecutable(ownBundle_, serviceName)));
}

std::shared_ptr<XpcListener> UnixSocketXpc::serviceListener() {
    return std::make_shared<UnixSocketXpcListener>(takeInheritedSocket(), UnixSocketXpcCallerCheck(codeSigning_));
}

}  // namespace norv
