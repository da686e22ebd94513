// The transport of the tunnel's connection to its server.
// The string forms are the JSON contract with the tunnel side: letter case and punctuation are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tunnel_config/TextForms.h"

namespace norv {

class XNetwork {
public:
    enum Case : std::uint8_t { tcp, kcp, ws, http, quic, grpc };

    constexpr XNetwork(Case value) : value_(value) {}

    // The one-byte transport code of the page's VMess credential. The codes are not the positions
    // of the cases; every code without a transport of its own means TCP.
    static XNetwork from(std::uint8_t transportCode);

    constexpr Case value() const { return value_; }
    constexpr XNetwork id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<XNetwork> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return XNetwork(*value);
        return std::nullopt;
    }
    static std::vector<XNetwork> allCases() { return forms.all<XNetwork>(); }

    friend constexpr bool operator==(XNetwork, XNetwork) = default;

private:
    static constexpr TextForms<Case, 6> forms{{{
        {tcp, "tcp"},
        {kcp, "kcp"},
        {ws, "ws"},
        {http, "http"},
        {quic, "quic"},
        {grpc, "grpc"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::XNetwork> {
    std::size_t operator()(norv::XNetwork value) const noexcept { return value.value(); }
};
