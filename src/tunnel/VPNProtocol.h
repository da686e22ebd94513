// The protocol of the server that the page asks to connect to.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norv {

class VPNProtocol {
public:
    enum Case { wireGuard, v2ray };

    constexpr VPNProtocol(Case value) : value_(value) {}

    // The server record's "protocol" text in any letter case (full Unicode upper-casing); none for
    // a missing key, a value that is not a text, or any other name, blanks included.
    static std::optional<VPNProtocol> fromServer(const nlohmann::json& server);
    // Exact match against "WIREGUARD" and "V2RAY".
    static std::optional<VPNProtocol> fromRawValue(std::string_view text);

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const { return value_ == wireGuard ? "WIREGUARD" : "V2RAY"; }

    friend constexpr bool operator==(VPNProtocol, VPNProtocol) = default;

private:
    Case value_;
};

}  // namespace norv
