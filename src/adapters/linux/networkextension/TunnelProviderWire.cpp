#include "adapters/linux/networkextension/TunnelProviderWire.h"

#include <nlohmann/json.hpp>

#include "adapters/linux/networkextension/ProviderProtocolCoding.h"
#include "foundation/Base64.h"
#include "foundation/Json.h"

namespace norv::TunnelProviderWire {
namespace {

using Json = nlohmann::json;

// Merges several lambdas into one visitor; std::visit does not compile when an alternative of the
// variant has no lambda to take it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The check on "type" lets the decoders index it on a const object, where nlohmann leaves a
// missing key undefined.
std::optional<Json> object(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object() || !parsed->contains("type") || !(*parsed)["type"].is_string()) return std::nullopt;
    return parsed;
}

}  // namespace

std::string encode(const ToProvider& message, std::string_view challenge) {
    Json object = std::visit(
        Overloaded{
            [](const Start& start) {
                return Json{{"type", "start"}, {"protocol", ProviderProtocolCoding::toJson(start.protocol)},
                            {"options", start.options}};
            },
            [](const Stop&) { return Json{{"type", "stop"}}; },
            [](const Message& m) { return Json{{"type", "message"}, {"id", m.id}, {"data", Base64::encode(m.data)}}; },
        },
        message);
    object["challenge"] = std::string(challenge);
    return json::serialize(object);
}

std::string encode(const ToApplication& message) {
    return json::serialize(std::visit(
        Overloaded{
            [](const Status& s) { return Json{{"type", "status"}, {"status", s.status}}; },
            [](const Reply& r) {
                return Json{{"type", "reply"}, {"id", r.id}, {"data", r.data ? Json(Base64::encode(*r.data)) : Json()}};
            },
            [](const Challenge& c) { return Json{{"type", "challenge"}, {"challenge", c.value}}; },
        },
        message));
}

std::optional<Carried> decodeToProvider(std::string_view payload) {
    const auto message = object(payload);
    if (!message) return std::nullopt;
    try {
        const std::string type = (*message)["type"];
        std::string challenge = message->contains("challenge") ? message->at("challenge").get<std::string>() : "";
        if (type == "stop") return Carried{Stop{}, std::move(challenge)};
        if (type == "start") {
            auto protocol = ProviderProtocolCoding::fromJson(message->at("protocol"));
            if (!protocol) return std::nullopt;
            Start start{std::move(*protocol), {}};
            for (const auto& [key, value] : message->at("options").items()) start.options.emplace(key, value.get<std::string>());
            return Carried{std::move(start), std::move(challenge)};
        }
        if (type == "message") {
            auto data = Base64::decode(message->at("data").get<std::string>());
            if (!data) return std::nullopt;
            return Carried{Message{message->at("id").get<std::uint64_t>(), std::move(*data)}, std::move(challenge)};
        }
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

std::optional<ToApplication> decodeToApplication(std::string_view payload) {
    const auto message = object(payload);
    if (!message) return std::nullopt;
    try {
        const std::string type = (*message)["type"];
        if (type == "status") return ToApplication(Status{message->at("status").get<int>()});
        if (type == "challenge") {
            auto value = message->at("challenge").get<std::string>();
            if (value.empty()) return std::nullopt;
            return ToApplication(Challenge{std::move(value)});
        }
        if (type == "reply") {
            Reply reply{message->at("id").get<std::uint64_t>(), std::nullopt};
            if (const Json& data = message->at("data"); !data.is_null()) {
                reply.data = Base64::decode(data.get<std::string>());
                if (!reply.data) return std::nullopt;
            }
            return ToApplication(std::move(reply));
        }
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace norv::TunnelProviderWire
