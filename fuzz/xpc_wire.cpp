// Arbitrary bytes as what reaches either end of an XPC connection's socket: the frame readers of
// the client and of the service (which names each frame's sender) cut them into payloads, and the
// challenge, request and reply readers read each payload. Nothing crashes; both readers cut the
// same frames; a challenge, request or reply that reads writes a payload that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace {

using namespace norv;
using namespace norv::UnixSocketXpcWire;

// The socket's far end with the bytes written and then closed.
FileDescriptor socketHolding(std::string_view bytes, bool passCredentials) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    FileDescriptor reading(ends[0]);
    const FileDescriptor writing(ends[1]);
    if (passCredentials && !UnixSocketXpcSenderReader::passCredentials(reading.get())) std::abort();
    if (!bytes.empty() && ::send(writing.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return reading;
}

void checkPayload(const std::string& payload) {
    if (payload.size() > maximumFrameSize) std::abort();
    if (const auto request = decodeRequest(payload)) {
        const auto again = decodeRequest(encode(*request));
        if (!again || again->id != request->id || again->interface != request->interface ||
            again->selector != request->selector || again->argument != request->argument ||
            again->challenge != request->challenge)
            std::abort();
    }
    if (const auto challenge = decodeChallenge(payload)) {
        if (challenge->empty() || decodeChallenge(encodeChallenge(*challenge)) != challenge) std::abort();
    }
    if (const auto reply = decodeReply(payload)) {
        const auto again = decodeReply(encode(*reply));
        if (!again || again->id != reply->id || again->text != reply->text) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkPayload(std::string(bytes));

    std::vector<std::string> clientFrames;
    {
        const FileDescriptor socket = socketHolding(bytes, false);
        FrameReader reader(socket.get());
        while (auto payload = reader.next()) {
            checkPayload(*payload);
            clientFrames.push_back(std::move(*payload));
        }
    }
    std::vector<std::string> serviceFrames;
    {
        const FileDescriptor socket = socketHolding(bytes, true);
        UnixSocketXpcSenderReader reader(socket.get());
        while (auto frame = reader.next()) {
            // Every byte came from this process.
            if (!frame->sender || frame->sender->process != ::getpid()) std::abort();
            serviceFrames.push_back(std::move(frame->payload));
        }
    }
    if (clientFrames != serviceFrames) std::abort();
    return 0;
}
