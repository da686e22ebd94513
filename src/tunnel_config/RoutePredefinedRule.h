// The predefined routing choices of the tunnel side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tunnel_config/TextForms.h"

namespace norv {

// Holds one case and nothing else; rawValue and fromRawValue are the two directions through the
// same forms table.
class RoutePredefinedRule {
public:
    enum Case : std::uint8_t { global, rule, direct };

    constexpr RoutePredefinedRule(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr RoutePredefinedRule id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    // A text that forms does not match gives none rather than a default case, which leaves the
    // fallback to the caller.
    static std::optional<RoutePredefinedRule> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return RoutePredefinedRule(*value);
        return std::nullopt;
    }
    static std::vector<RoutePredefinedRule> allCases() { return forms.all<RoutePredefinedRule>(); }

    friend constexpr bool operator==(RoutePredefinedRule, RoutePredefinedRule) = default;

private:
    // Each case needs its row here, and the count in the type must follow the number of rows.
    static constexpr TextForms<Case, 3> forms{{{
        {global, "global"},
        {rule, "rule"},
        {direct, "direct"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::RoutePredefinedRule> {
    // The case number is the hash, in line with equality: global gives 0, rule 1 and direct 2.
    std::size_t operator()(norv::RoutePredefinedRule value) const noexcept { return value.value(); }
};
