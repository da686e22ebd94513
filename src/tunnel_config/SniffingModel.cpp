/*
 * Carries the sniffing preferences between the record and one JSON object. current() reads the
 * stored object through readSharedPreference, which calls decode; when that gives none, the shared
 * default_() model is used instead. decode reads field by field and returns at the first failure,
 * so a half-read model never leaves it.
 */
#include "tunnel_config/SniffingModel.h"

#include "tunnel_config/RecordCoding.h"
#include "tunnel_config/SharedPreference.h"
#include "tunnel_config/XConstant.h"

namespace norv {

const SniffingModel& SniffingModel::default_() {
    static const SniffingModel model;
    return model;
}

SniffingModel SniffingModel::current() {
    // value_or copies the static model, so a caller may change its result without touching the
    // defaults.
    return readSharedPreference<SniffingModel>(XConstant::sniffing).value_or(default_());
}

nlohmann::json SniffingModel::encode() const {
    return nlohmann::json{{"enabled", enabled},
                          {"destOverride", destOverride},
                          {"metadataOnly", metadataOnly},
                          {"routeOnly", routeOnly},
                          {"excludedDomains", excludedDomains}};
}

JsonDecoded<SniffingModel> SniffingModel::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto enabled = json::requireBool(value, "enabled");
    if (!enabled) return unexpected(std::move(enabled).error());
    auto destOverride = json::requireStringArray(value, "destOverride");
    if (!destOverride) return unexpected(std::move(destOverride).error());
    auto metadataOnly = json::requireBool(value, "metadataOnly");
    if (!metadataOnly) return unexpected(std::move(metadataOnly).error());
    auto routeOnly = json::requireBool(value, "routeOnly");
    if (!routeOnly) return unexpected(std::move(routeOnly).error());
    auto excludedDomains = json::requireStringArray(value, "excludedDomains");
    if (!excludedDomains) return unexpected(std::move(excludedDomains).error());
    // Filled by position: metadataOnly and routeOnly are both bool, so swapping them here would
    // compile and mix up the two settings.
    return SniffingModel{*enabled, std::move(*destOverride), *metadataOnly, *routeOnly, std::move(*excludedDomains)};
}

}  // namespace norv
