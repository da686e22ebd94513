// The packet tunnel's report on its own connection, as it answers the status request.
//
// The application only reads the record, and reads it leniently: a missing or null key takes
// its default, while a value of the wrong type makes the whole record unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv {

struct TunnelStatus {
    enum class State { healthy, recovering, stuck };

    std::optional<std::string> nodeAddress;
    std::optional<std::string> serverName;
    std::int64_t failovers = 0;
    std::optional<double> lastFailoverAt;
    std::optional<std::string> lastReason;
    State state = State::healthy;
    bool degraded = false;
    double updatedAt = 0;

    static std::string_view rawValue(State state);
    static std::optional<State> stateFromRawValue(std::string_view rawValue);

    // The tunnel's reply text; none when there is no text or it does not read as a record.
    // Safe on any thread.
    static std::optional<TunnelStatus> fromJson(std::optional<std::string_view> json);

    static JsonDecoded<TunnelStatus> decode(const nlohmann::json& document);
    // Absent optional fields are left out; the other four are always written.
    nlohmann::json encode() const;

    friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

}  // namespace norv
