/*
 * Turns the tunnel's status record from JSON into a TunnelStatus and back. `fromJson` parses the
 * text and passes the document to `decode`, which checks one key after another and returns the
 * first error. The result is filled in only after every check has passed, so no half-read record
 * gets out. `decode` says what was wrong, while `fromJson` reduces every failure to none. `encode`
 * uses the same key and state constants, which keeps both directions in step.
 */
#include "tunnel/TunnelStatus.h"

namespace norv {

namespace {

constexpr std::string_view nodeAddressKey = "nodeAddress";
constexpr std::string_view serverNameKey = "serverName";
constexpr std::string_view failoversKey = "failovers";
constexpr std::string_view lastFailoverAtKey = "lastFailoverAt";
constexpr std::string_view lastReasonKey = "lastReason";
constexpr std::string_view stateKey = "state";
constexpr std::string_view degradedKey = "degraded";
constexpr std::string_view updatedAtKey = "updatedAt";

constexpr std::string_view healthyRawValue = "healthy";
constexpr std::string_view recoveringRawValue = "recovering";
constexpr std::string_view stuckRawValue = "stuck";

}  // namespace

std::string_view TunnelStatus::rawValue(State state) {
    switch (state) {
        case State::healthy: return healthyRawValue;
        case State::recovering: return recoveringRawValue;
        case State::stuck: return stuckRawValue;
    }
    // Reached only by a value outside the three cases, for example one made by a cast.
    return healthyRawValue;
}

std::optional<TunnelStatus::State> TunnelStatus::stateFromRawValue(std::string_view rawValue) {
    // The match is exact and case-sensitive: "stuck" is known, "Stuck" gives none.
    if (rawValue == healthyRawValue) return State::healthy;
    if (rawValue == recoveringRawValue) return State::recovering;
    if (rawValue == stuckRawValue) return State::stuck;
    return std::nullopt;
}

std::optional<TunnelStatus> TunnelStatus::fromJson(std::optional<std::string_view> json) {
    if (!json) return std::nullopt;
    std::optional<nlohmann::json> document = json::parse(*json);
    if (!document) return std::nullopt;
    JsonDecoded<TunnelStatus> status = decode(*document);
    if (!status) return std::nullopt;
    return std::move(*status);
}

JsonDecoded<TunnelStatus> TunnelStatus::decode(const nlohmann::json& document) {
    if (auto object = json::requireObjectDocument(document); !object) return unexpected(std::move(object).error());
    // Every key is optional here: a missing or null key gives the field's default.
    auto nodeAddress = json::optionalString(document, nodeAddressKey);
    if (!nodeAddress) return unexpected(std::move(nodeAddress).error());
    auto serverName = json::optionalString(document, serverNameKey);
    if (!serverName) return unexpected(std::move(serverName).error());
    auto failovers = json::optionalInt64(document, failoversKey);
    if (!failovers) return unexpected(std::move(failovers).error());
    auto lastFailoverAt = json::optionalDouble(document, lastFailoverAtKey);
    if (!lastFailoverAt) return unexpected(std::move(lastFailoverAt).error());
    auto lastReason = json::optionalString(document, lastReasonKey);
    if (!lastReason) return unexpected(std::move(lastReason).error());
    auto rawState = json::optionalString(document, stateKey);
    if (!rawState) return unexpected(std::move(rawState).error());
    // Only an absent state counts as healthy. A text that names no known state leaves this empty
    // and is refused next, so it can't pass for a healthy tunnel.
    std::optional<State> state = rawState->has_value() ? stateFromRawValue(**rawState) : State::healthy;
    if (!state) {
        // Reading the text here is sound: `state` is empty only when a text was present.
        return unexpected(JsonDecodingError{JsonDecodingError::Kind::dataCorrupted, std::string(stateKey),
                                            "unknown value \"" + **rawState + "\""});
    }
    auto degraded = json::optionalBool(document, degradedKey);
    if (!degraded) return unexpected(std::move(degraded).error());
    auto updatedAt = json::optionalDouble(document, updatedAtKey);
    if (!updatedAt) return unexpected(std::move(updatedAt).error());

    TunnelStatus status;
    status.nodeAddress = std::move(*nodeAddress);
    status.serverName = std::move(*serverName);
    // The fallback is the field's own initial value, so the defaults are written down once, in the
    // struct.
    status.failovers = failovers->value_or(status.failovers);
    status.lastFailoverAt = *lastFailoverAt;
    status.lastReason = std::move(*lastReason);
    status.state = *state;
    status.degraded = degraded->value_or(status.degraded);
    status.updatedAt = updatedAt->value_or(status.updatedAt);
    return status;
}

nlohmann::json TunnelStatus::encode() const {
    nlohmann::json object = nlohmann::json::object();
    // A default record encodes to just "failovers" 0, "state" "healthy", "degraded" false and
    // "updatedAt" 0; a key left out here decodes to an empty field again.
    if (nodeAddress) object[nodeAddressKey] = *nodeAddress;
    if (serverName) object[serverNameKey] = *serverName;
    object[failoversKey] = failovers;
    if (lastFailoverAt) object[lastFailoverAtKey] = *lastFailoverAt;
    if (lastReason) object[lastReasonKey] = *lastReason;
    object[stateKey] = rawValue(state);
    object[degradedKey] = degraded;
    object[updatedAtKey] = updatedAt;
    return object;
}

}  // namespace norv
