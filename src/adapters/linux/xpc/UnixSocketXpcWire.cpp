/*
 * Turns requests, replies and challenges into JSON text and back, and moves such text over a
 * socket as length-prefixed frames. An encoder's result goes to sendFrame, and what
 * FrameReader::next returns goes to a decoder. No payload names its kind, so the caller picks the
 * decoder from the protocol's order; malformed input gives none.
 */
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

#include <cerrno>
#include <sys/socket.h>

#include "foundation/Json.h"

namespace norv::UnixSocketXpcWire {
namespace {

// The parser stores a non-negative integer literal as unsigned, so 7 is accepted while -1, 7.0 and
// "7" give none.
std::optional<std::uint64_t> readId(const nlohmann::json& object) {
    const auto found = object.find("id");
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

std::optional<nlohmann::json> readObject(std::string_view payload) {
    auto document = json::parse(payload);
    if (!document || !document->is_object()) return std::nullopt;
    return document;
}

}  // namespace

std::string encode(const Request& request) {
    return json::serialize(nlohmann::json{{"id", request.id},
                                          {"interface", request.interface},
                                          {"selector", request.selector},
                                          {"argument", request.argument},
                                          {"challenge", request.challenge}});
}

std::string encode(const Reply& reply) {
    return json::serialize(nlohmann::json{{"id", reply.id}, {"reply", reply.text ? nlohmann::json(*reply.text) : nullptr}});
}

std::optional<Request> decodeRequest(std::string_view payload) {
    const auto object = readObject(payload);
    if (!object) return std::nullopt;
    const auto id = readId(*object);
    auto interface = json::requireString(*object, "interface");
    auto selector = json::requireString(*object, "selector");
    auto argument = json::requireString(*object, "argument");
    if (!id || !interface || !selector || !argument) return std::nullopt;
    std::string challenge;
    // A missing challenge is accepted and left empty, but one of another type, null included,
    // refuses the whole request.
    if (const auto found = object->find("challenge"); found != object->end()) {
        if (!found->is_string()) return std::nullopt;
        challenge = found->get<std::string>();
    }
    return Request{*id, std::move(*interface), std::move(*selector), std::move(*argument), std::move(challenge)};
}

std::string encodeChallenge(std::string_view challenge) {
    return json::serialize(nlohmann::json{{"challenge", std::string(challenge)}});
}

std::optional<std::string> decodeChallenge(std::string_view payload) {
    const auto object = readObject(payload);
    if (!object) return std::nullopt;
    auto challenge = json::requireString(*object, "challenge");
    if (!challenge || challenge->empty()) return std::nullopt;
    return std::move(*challenge);
}

std::optional<Reply> decodeReply(std::string_view payload) {
    const auto object = readObject(payload);
    if (!object) return std::nullopt;
    const auto id = readId(*object);
    const auto found = object->find("reply");
    // A null "reply" decodes to a Reply without text, while a missing one fails, which keeps an
    // empty answer apart from a malformed frame.
    if (!id || found == object->end() || !(found->is_null() || found->is_string())) return std::nullopt;
    return Reply{*id, found->is_null() ? std::nullopt : std::optional<std::string>(found->get<std::string>())};
}

bool sendFrame(int socket, std::string_view payload) {
    if (payload.size() > maximumFrameSize) return false;
    const auto size = static_cast<std::uint32_t>(payload.size());
    // Most significant byte first, whatever the host's byte order: a payload of 300 bytes gives 00
    // 00 01 2c.
    std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
    frame.append(payload);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // send may take only part of the frame, so the loop resumes at the first unsent byte.
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default
        // ends the process.
        const ssize_t count = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::string> FrameReader::next() {
    for (;;) {
        // Buffered bytes are tried before recv: one read can bring several frames, and reading
        // again could block while a complete one is waiting.
        if (buffer_.size() >= 4) {
            const auto byte = [this](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])); };
            const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            // The header stays in the buffer, so later calls on this reader end here too.
            if (size > maximumFrameSize) return std::nullopt;
            if (buffer_.size() >= 4 + static_cast<std::size_t>(size)) {
                std::string payload = buffer_.substr(4, size);
                buffer_.erase(0, 4 + static_cast<std::size_t>(size));
                return payload;
            }
        }
        char chunk[16384];
        const ssize_t count = ::recv(socket_, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR) continue;
        // Zero is the peer's orderly close; a partly received frame is then never returned.
        if (count <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace norv::UnixSocketXpcWire
