// What crosses the socket between a tunnel connection of the application and the provider
// process it started: frames of a four-byte big-endian length and a JSON object. The provider
// speaks first, with a fresh challenge once it has admitted the application
// (UnixSocketXpcChallenge); every message of the application carries it.
//
//   application -> provider   {"type":"start","protocol":{...},"options":{...},"challenge":C}
//                             {"type":"stop","challenge":C}
//                             {"type":"message","id":N,"data":"<base64>","challenge":C}
//   provider -> application   {"type":"challenge","challenge":C}
//                             {"type":"status","status":N}
//                             {"type":"reply","id":N,"data":"<base64>"|null}
//
// The provider is started with its end of the socket as descriptor 3, named in the environment
// entry NORV_TUNNEL_PROVIDER_FD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/Bytes.h"
#include "platform/NetworkExtension.h"

namespace norv::TunnelProviderWire {

inline constexpr std::string_view socketVariable = "NORV_TUNNEL_PROVIDER_FD";
inline constexpr int socketDescriptor = 3;

struct Start {
    TunnelProviderProtocol protocol;
    VPNStartOptions options;
};
struct Stop {};
struct Message {
    std::uint64_t id = 0;
    Bytes data;
};
struct Status {
    int status = 0;
};
struct Reply {
    std::uint64_t id = 0;
    std::optional<Bytes> data;
};
struct Challenge {
    std::string value;
};

using ToProvider = std::variant<Start, Stop, Message>;
using ToApplication = std::variant<Status, Reply, Challenge>;

// A message to the provider with the challenge it carries (empty when it carries none).
struct Carried {
    ToProvider message;
    std::string challenge;
};

std::string encode(const ToProvider& message, std::string_view challenge);
std::string encode(const ToApplication& message);
std::optional<Carried> decodeToProvider(std::string_view payload);
std::optional<ToApplication> decodeToApplication(std::string_view payload);

}  // namespace norv::TunnelProviderWire
