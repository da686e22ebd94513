// How the routing resolves domains. The same cases as XModel::DomainStrategy with other
// forms; nothing converts between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tunnel_config/TextForms.h"

namespace norv {

// A value type around one Case: texts go through the forms table in both directions, while
// comparison and hashing use the case alone.
class RouteDomainStrategy {
public:
    enum Case : std::uint8_t { asIs, ipIfNonMatch, ipOnDemand };

    // Not explicit, so a bare case such as RouteDomainStrategy::asIs can stand where the class is
    // expected.
    constexpr RouteDomainStrategy(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr RouteDomainStrategy id() const { return *this; }
    std::string_view rawValue() const { return forms.text(value_); }
    static std::optional<RouteDomainStrategy> fromRawValue(std::string_view text) {
        if (auto value = forms.value(text)) return RouteDomainStrategy(*value);
        return std::nullopt;
    }
    static std::vector<RouteDomainStrategy> allCases() { return forms.all<RouteDomainStrategy>(); }

    friend constexpr bool operator==(RouteDomainStrategy, RouteDomainStrategy) = default;

private:
    // A new case needs a row here and a higher count. The text "ipOnDemand" reads as ipOnDemand,
    // whose rawValue is that text again.
    static constexpr TextForms<Case, 3> forms{{{
        {asIs, "asIs"},
        {ipIfNonMatch, "ipIfNonMatch"},
        {ipOnDemand, "ipOnDemand"},
    }}};

    Case value_;
};

}  // namespace norv

template <>
struct std::hash<norv::RouteDomainStrategy> {
    // Equal values hash alike, since both sides rest on value_; asIs hashes to 0.
    std::size_t operator()(norv::RouteDomainStrategy value) const noexcept { return value.value(); }
};
