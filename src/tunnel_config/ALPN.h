// TLS application-layer protocol names offered in the handshake.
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

class ALPN {
public:
    enum Case : std::uint8_t { h2, http1_1 };

    constexpr ALPN(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr ALPN id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<ALPN> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return ALPN(*value);
        return std::nullopt;
    }
    static std::vector<ALPN> allCases() { return forms.all<ALPN>(); }

    friend constexpr bool operator==(ALPN, ALPN) = default;

private:
    static constexpr TextForms<Case, 2> forms{{{
        {h2, "h2"},
        {http1_1, "http/1.1"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::ALPN> {
    std::size_t operator()(norv::ALPN value) const noexcept { return value.value(); }
};
