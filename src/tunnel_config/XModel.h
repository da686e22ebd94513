// The tunnel side's routing: a domain strategy, a domain matcher, an ordered list of rules and a
// list of balancers, stored as JSON under "XRAY_ROUTE_DATA" in the shared defaults. The rule fields
// carry the proxy core's routing values, which are stored and written but never interpreted here;
// the three trailing fields of a rule are the model's own bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "tunnel_config/TextForms.h"

namespace norv {

struct XModel {
    class DomainStrategy {
    public:
        enum Case : std::uint8_t { asIs, ipIfNonMatch, ipOnDemand };
        constexpr DomainStrategy(Case value) : value_(value) {}
        constexpr Case value() const { return value_; }
        constexpr DomainStrategy id() const { return *this; }
        std::string_view rawValue() const { return forms.text(value_); }
        static std::optional<DomainStrategy> fromRawValue(std::string_view text) {
            if (auto value = forms.value(text)) return DomainStrategy(*value);
            return std::nullopt;
        }
        static std::vector<DomainStrategy> allCases() { return forms.all<DomainStrategy>(); }
        friend constexpr bool operator==(DomainStrategy, DomainStrategy) = default;

    private:
        static constexpr TextForms<Case, 3> forms{{{
            {asIs, "AsIs"},
            {ipIfNonMatch, "IPIfNonMatch"},
            {ipOnDemand, "IPOnDemand"},
        }}};
        Case value_;
    };

    class DomainMatcher {
    public:
        enum Case : std::uint8_t { hybrid, linear };
        constexpr DomainMatcher(Case value) : value_(value) {}
        constexpr Case value() const { return value_; }
        constexpr DomainMatcher id() const { return *this; }
        std::string_view rawValue() const { return forms.text(value_); }
        static std::optional<DomainMatcher> fromRawValue(std::string_view text) {
            if (auto value = forms.value(text)) return DomainMatcher(*value);
            return std::nullopt;
        }
        static std::vector<DomainMatcher> allCases() { return forms.all<DomainMatcher>(); }
        friend constexpr bool operator==(DomainMatcher, DomainMatcher) = default;

    private:
        static constexpr TextForms<Case, 2> forms{{{
            {hybrid, "hybrid"},
            {linear, "linear"},
        }}};
        Case value_;
    };

    class Outbound {
    public:
        enum Case : std::uint8_t { direct, proxy, block };
        constexpr Outbound(Case value) : value_(value) {}
        constexpr Case value() const { return value_; }
        constexpr Outbound id() const { return *this; }
        std::string_view rawValue() const { return forms.text(value_); }
        static std::optional<Outbound> fromRawValue(std::string_view text) {
            if (auto value = forms.value(text)) return Outbound(*value);
            return std::nullopt;
        }
        static std::vector<Outbound> allCases() { return forms.all<Outbound>(); }
        friend constexpr bool operator==(Outbound, Outbound) = default;

    private:
        static constexpr TextForms<Case, 3> forms{{{
            {direct, "direct"},
            {proxy, "proxy"},
            {block, "block"},
        }}};
        Case value_;
    };

    // The bookkeeping fields carry a trailing underscore: a double underscore is reserved in C++.
    // Their JSON keys keep the double underscores ("__id__", "__name__", "__enabled__").
    struct Rule {
        DomainMatcher domainMatcher = DomainMatcher::hybrid;
        std::string type = "field";
        std::optional<std::vector<std::string>> domain;
        std::optional<std::vector<std::string>> ip;
        std::optional<std::string> port;
        std::optional<std::string> sourcePort;
        std::optional<std::string> network;
        std::optional<std::vector<std::string>> source;
        std::optional<std::vector<std::string>> user;
        std::optional<std::vector<std::string>> inboundTag;
        std::optional<std::vector<std::string>> protocol;
        std::optional<std::string> attrs;
        Outbound outboundTag = Outbound::direct;
        std::optional<std::string> balancerTag;
        Uuid id_ = Uuid::random();  // a new identity for every new rule
        std::string name_;
        bool enabled_ = false;

        const Uuid& id() const { return id_; }
        // "Rule_" and the identity's upper-case text; derived, never stored.
        std::string defaultName_() const { return "Rule_" + id_.uuidString(); }

        // The eleven optional fields are written only when present.
        nlohmann::json encode() const;
        static JsonDecoded<Rule> decode(const nlohmann::json& value);

        friend bool operator==(const Rule&, const Rule&) = default;
    };

    struct Balancer {
        std::string tag;
        std::vector<std::string> selector;

        nlohmann::json encode() const;
        static JsonDecoded<Balancer> decode(const nlohmann::json& value);

        friend bool operator==(const Balancer&, const Balancer&) = default;
    };

    DomainStrategy domainStrategy = DomainStrategy::asIs;
    DomainMatcher domainMatcher = DomainMatcher::hybrid;
    std::vector<Rule> rules;
    std::vector<Balancer> balancers;

    // Built once, on first use from any thread.
    static const XModel& default_();
    // Read afresh on every use from the shared defaults; no data or data that does not read gives
    // the default model, without a message. Writes nothing.
    static XModel current();

    nlohmann::json encode() const;
    static JsonDecoded<XModel> decode(const nlohmann::json& value);

    friend bool operator==(const XModel&, const XModel&) = default;
};

}  // namespace norv

template <>
struct std::hash<norv::XModel::DomainStrategy> {
    std::size_t operator()(norv::XModel::DomainStrategy value) const noexcept { return value.value(); }
};
template <>
struct std::hash<norv::XModel::DomainMatcher> {
    std::size_t operator()(norv::XModel::DomainMatcher value) const noexcept { return value.value(); }
};
template <>
struct std::hash<norv::XModel::Outbound> {
    std::size_t operator()(norv::XModel::Outbound value) const noexcept { return value.value(); }
};
