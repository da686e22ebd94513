/*
 * Converts the routing model, its rules and its balancers to and from JSON, and reads the stored
 * model from the shared defaults. Decoding checks the keys in a fixed order and gives up at the
 * first error. That strictness reaches current(): one failing key costs the whole stored model,
 * and the default takes its place.
 */
#include "tunnel_config/XModel.h"

#include <utility>

#include "tunnel_config/RecordCoding.h"
#include "tunnel_config/SharedPreference.h"
#include "tunnel_config/XConstant.h"

namespace norv {
namespace {

using RecordCoding::encodeTextForm;
using RecordCoding::requireTextForm;

// Keeps absent apart from empty: an optional without a value adds no key, while a present but
// empty list is written as [] and an empty string as "".
template <typename Value>
void writeWhenPresent(nlohmann::json& object, const char* key, const std::optional<Value>& value) {
    if (value) object[key] = *value;
}

}  // namespace

nlohmann::json XModel::Rule::encode() const {
    nlohmann::json object{{"domainMatcher", encodeTextForm(domainMatcher)}, {"type", type}};
    writeWhenPresent(object, "domain", domain);
    writeWhenPresent(object, "ip", ip);
    writeWhenPresent(object, "port", port);
    writeWhenPresent(object, "sourcePort", sourcePort);
    writeWhenPresent(object, "network", network);
    writeWhenPresent(object, "source", source);
    writeWhenPresent(object, "user", user);
    writeWhenPresent(object, "inboundTag", inboundTag);
    writeWhenPresent(object, "protocol", protocol);
    writeWhenPresent(object, "attrs", attrs);
    // Written whether or not balancerTag is present; nothing here chooses between the two.
    object["outboundTag"] = encodeTextForm(outboundTag);
    writeWhenPresent(object, "balancerTag", balancerTag);
    // Must be saved: equality compares the identity too, so a rule given a new one on reading
    // would no longer equal the rule that was written.
    object["__id__"] = id_.uuidString();
    object["__name__"] = name_;
    object["__enabled__"] = enabled_;
    return object;
}

JsonDecoded<XModel::Rule> XModel::Rule::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    // Starts with a random identity and the field defaults, but none of them survives a successful
    // decode, since each field is assigned below. A missing "__enabled__" is thus an error, not
    // false.
    Rule rule;
    auto domainMatcher = requireTextForm<DomainMatcher>(value, "domainMatcher");
    if (!domainMatcher) return unexpected(std::move(domainMatcher).error());
    rule.domainMatcher = *domainMatcher;
    auto type = json::requireString(value, "type");
    if (!type) return unexpected(std::move(type).error());
    rule.type = std::move(*type);

    using TextList = std::optional<std::vector<std::string>> Rule::*;
    using Text = std::optional<std::string> Rule::*;
    // In the order of the form, so that the first bad key is the one reported.
    struct OptionalField {
        // Exactly one of the two member pointers is set in each row, and that choice also picks
        // the JSON type expected for the key.
        const char* key;
        TextList list = nullptr;
        Text text = nullptr;
    };
    // A row with one pointer fills list and leaves text null, as for "domain"; a text row must
    // pass nullptr first, as for "port". Without it the string member would be offered to the list
    // pointer and not compile.
    static constexpr OptionalField optionalFields[] = {
        {"domain", &Rule::domain},         {"ip", &Rule::ip},
        {"port", nullptr, &Rule::port},    {"sourcePort", nullptr, &Rule::sourcePort},
        {"network", nullptr, &Rule::network}, {"source", &Rule::source},
        {"user", &Rule::user},             {"inboundTag", &Rule::inboundTag},
        {"protocol", &Rule::protocol},     {"attrs", nullptr, &Rule::attrs},
    };
    for (const OptionalField& field : optionalFields) {
        if (field.list) {
            auto list = json::optionalStringArray(value, field.key);
            if (!list) return unexpected(std::move(list).error());
            // The result wraps an optional of its own, so an absent key is no failure and simply
            // assigns an empty optional.
            rule.*field.list = std::move(*list);
        } else {
            auto text = json::optionalString(value, field.key);
            if (!text) return unexpected(std::move(text).error());
            rule.*field.text = std::move(*text);
        }
    }

    auto outboundTag = requireTextForm<Outbound>(value, "outboundTag");
    if (!outboundTag) return unexpected(std::move(outboundTag).error());
    rule.outboundTag = *outboundTag;
    // This eleventh optional field is read outside the table to keep its place after "outboundTag"
    // in the error order.
    auto balancerTag = json::optionalString(value, "balancerTag");
    if (!balancerTag) return unexpected(std::move(balancerTag).error());
    rule.balancerTag = std::move(*balancerTag);
    auto idText = json::requireString(value, "__id__");
    if (!idText) return unexpected(std::move(idText).error());
    std::optional<Uuid> id = Uuid::parse(*idText);
    // A string that is present but does not parse gets an error of its own: for "abc" the message
    // reads: not a UUID: "abc".
    if (!id) {
        return unexpected(JsonDecodingError{JsonDecodingError::Kind::dataCorrupted, "__id__",
                                            "not a UUID: \"" + *idText + "\""});
    }
    rule.id_ = *id;
    auto name = json::requireString(value, "__name__");
    if (!name) return unexpected(std::move(name).error());
    rule.name_ = std::move(*name);
    auto enabled = json::requireBool(value, "__enabled__");
    if (!enabled) return unexpected(std::move(enabled).error());
    rule.enabled_ = *enabled;
    return rule;
}

nlohmann::json XModel::Balancer::encode() const { return nlohmann::json{{"tag", tag}, {"selector", selector}}; }

JsonDecoded<XModel::Balancer> XModel::Balancer::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto tag = json::requireString(value, "tag");
    if (!tag) return unexpected(std::move(tag).error());
    auto selector = json::requireStringArray(value, "selector");
    if (!selector) return unexpected(std::move(selector).error());
    return Balancer{std::move(*tag), std::move(*selector)};
}

const XModel& XModel::default_() {
    static const XModel model;
    return model;
}

// The result is a copy, so a caller may change it without touching the default model.
XModel XModel::current() { return readSharedPreference<XModel>(XConstant::route).value_or(default_()); }

nlohmann::json XModel::encode() const {
    return nlohmann::json{{"domainStrategy", encodeTextForm(domainStrategy)},
                          {"domainMatcher", encodeTextForm(domainMatcher)},
                          {"rules", RecordCoding::encodeRecordList(rules)},
                          {"balancers", RecordCoding::encodeRecordList(balancers)}};
}

JsonDecoded<XModel> XModel::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto domainStrategy = requireTextForm<DomainStrategy>(value, "domainStrategy");
    if (!domainStrategy) return unexpected(std::move(domainStrategy).error());
    auto domainMatcher = requireTextForm<DomainMatcher>(value, "domainMatcher");
    if (!domainMatcher) return unexpected(std::move(domainMatcher).error());
    auto rules = RecordCoding::requireRecordList<Rule>(value, "rules");
    if (!rules) return unexpected(std::move(rules).error());
    auto balancers = RecordCoding::requireRecordList<Balancer>(value, "balancers");
    if (!balancers) return unexpected(std::move(balancers).error());
    // Built only after the four reads have succeeded, so a failing rule or balancer list yields an
    // error and never a model with some parts left at their defaults.
    XModel model;
    model.domainStrategy = *domainStrategy;
    model.domainMatcher = *domainMatcher;
    model.rules = std::move(*rules);
    model.balancers = std::move(*balancers);
    return model;
}

}  // namespace norv
