// The protocol settings of a tunnel provider configuration in the two forms they are kept in: a
// property-list dictionary in the preferences file, and JSON in the messages to the provider
// (bytes in base64, each provider-configuration value tagged with its kind so that a text and
// bytes never stand in for one another).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include "adapters/linux/system/PlistNode.h"
#include "platform/NetworkExtension.h"

namespace norv::ProviderProtocolCoding {

PlistNode toPlist(const TunnelProviderProtocol& protocol);
// None when the node is not such a dictionary.
std::optional<TunnelProviderProtocol> fromPlist(plist_t node);

nlohmann::json toJson(const TunnelProviderProtocol& protocol);
std::optional<TunnelProviderProtocol> fromJson(const nlohmann::json& value);

}  // namespace norv::ProviderProtocolCoding
