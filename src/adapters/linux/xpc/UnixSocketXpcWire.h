// What crosses the socket between an XPC client and its service: frames of a four-byte
// big-endian length and a JSON object. The service's first frame is its challenge
// {"challenge"} (UnixSocketXpcChallenge); then the client sends requests {"id", "interface",
// "selector", "argument", "challenge"} that carry it, and the service answers each with a reply
// {"id", "reply"} whose "reply" is a text or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::UnixSocketXpcWire {

// Larger frames end the connection: no message of an XPC interface comes near it.
inline constexpr std::uint32_t maximumFrameSize = 16 * 1024 * 1024;

// The name of the environment entry that tells a started service its connection's descriptor.
inline constexpr std::string_view serviceSocketVariable = "NORV_XPC_SERVICE_FD";
inline constexpr int serviceSocketDescriptor = 3;

struct Request {
    std::uint64_t id = 0;
    std::string interface;
    std::string selector;
    std::string argument;
    std::string challenge;  // empty when the frame carries none
};

struct Reply {
    std::uint64_t id = 0;
    std::optional<std::string> text;
};

std::string encode(const Request& request);
std::string encode(const Reply& reply);
std::optional<Request> decodeRequest(std::string_view payload);
std::optional<Reply> decodeReply(std::string_view payload);
std::string encodeChallenge(std::string_view challenge);
std::optional<std::string> decodeChallenge(std::string_view payload);

// Writes one whole frame; false once the peer is gone.
bool sendFrame(int socket, std::string_view payload);

// Reads the frames of one socket in order.
class FrameReader {
public:
    explicit FrameReader(int socket) : socket_(socket) {}
    // The next payload; none once the peer has gone, on an error or on a frame too large.
    std::optional<std::string> next();

private:
    int socket_;
    std::string buffer_;
};

}  // namespace norv::UnixSocketXpcWire
