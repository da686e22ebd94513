// The TLS client fingerprint, named after the browser or client whose handshake is presented.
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

class Fingerprint {
public:
    enum Case : std::uint8_t { chrome, firefox, safari, ios, android, edge, _360, qq, random, randomized };

    constexpr Fingerprint(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr Fingerprint id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<Fingerprint> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return Fingerprint(*value);
        return std::nullopt;
    }
    static std::vector<Fingerprint> allCases() { return forms.all<Fingerprint>(); }

    friend constexpr bool operator==(Fingerprint, Fingerprint) = default;

private:
    static constexpr TextForms<Case, 10> forms{{{
        {chrome, "chrome"},
        {firefox, "firefox"},
        {safari, "safari"},
        {ios, "ios"},
        {android, "android"},
        {edge, "edge"},
        {_360, "360"},
        {qq, "qq"},
        {random, "random"},
        {randomized, "randomized"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::Fingerprint> {
    std::size_t operator()(norv::Fingerprint value) const noexcept { return value.value(); }
};
