// The security layer over the tunnel's transport.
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

class XSecurity {
public:
    enum Case : std::uint8_t { none, tls, reality };

    constexpr XSecurity(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr XSecurity id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<XSecurity> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return XSecurity(*value);
        return std::nullopt;
    }
    static std::vector<XSecurity> allCases() { return forms.all<XSecurity>(); }

    friend constexpr bool operator==(XSecurity, XSecurity) = default;

private:
    static constexpr TextForms<Case, 3> forms{{{
        {none, "none"},
        {tls, "tls"},
        {reality, "reality"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::XSecurity> {
    std::size_t operator()(norv::XSecurity value) const noexcept { return value.value(); }
};
