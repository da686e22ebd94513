// The encryption of a VMess user and of the QUIC transport.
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

class XEncryption {
public:
    enum Case : std::uint8_t { aes_128_gcm, chacha20_poly1305, auto_, none, zero };

    constexpr XEncryption(Case value) : value_(value) {}

    // The choices offered for each use, in their own order of preference rather than declaration
    // order. Built on first use; that first use may come from several threads at once.
    static const std::vector<XEncryption>& vmess();
    static const std::vector<XEncryption>& quic();

    constexpr Case value() const { return value_; }
    constexpr XEncryption id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<XEncryption> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return XEncryption(*value);
        return std::nullopt;
    }

    friend constexpr bool operator==(XEncryption, XEncryption) = default;

private:
    static constexpr TextForms<Case, 5> forms{{{
        {aes_128_gcm, "aes-128-gcm"},
        {chacha20_poly1305, "chacha20-poly1305"},
        {auto_, "auto"},
        {none, "none"},
        {zero, "zero"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::XEncryption> {
    std::size_t operator()(norv::XEncryption value) const noexcept { return value.value(); }
};
