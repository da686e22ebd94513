// The header type of the TCP, mKCP and QUIC transports.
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

class XHeaderType {
public:
    enum Case : std::uint8_t { none, srtp, utp, wechat_video, dtls, wireguard };

    constexpr XHeaderType(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr XHeaderType id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<XHeaderType> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return XHeaderType(*value);
        return std::nullopt;
    }
    static std::vector<XHeaderType> allCases() { return forms.all<XHeaderType>(); }

    friend constexpr bool operator==(XHeaderType, XHeaderType) = default;

private:
    static constexpr TextForms<Case, 6> forms{{{
        {none, "none"},
        {srtp, "srtp"},
        {utp, "utp"},
        {wechat_video, "wechat-video"},
        {dtls, "dtls"},
        {wireguard, "wireguard"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::XHeaderType> {
    std::size_t operator()(norv::XHeaderType value) const noexcept { return value.value(); }
};
