/*
 * Builds what a tunnel start needs from a TunnelSpec and the caller's options. The spec's variant
 * picks the engine, which decides the provider identifier, the server address, the local-network
 * setting and the keys added to the options. The finished protocol is then put on a manager by
 * apply, while startOptions supplies the identifier of the single attempt.
 */
#include "tunnel/ProviderConfiguration.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "tunnel/TunnelEngine.h"

namespace norv::ProviderConfiguration {

Expected<Bytes, PlatformError> encode(const nlohmann::json& document) {
    auto text = json::encode(document);
    if (!text) return unexpected(std::move(text).error());
    return Bytes(text->begin(), text->end());
}

Expected<TunnelProviderProtocol, PlatformError> tunnelProtocol(const TunnelSpec& tunnelSpec,
                                                               ProviderConfigurationDictionary options) {
    TunnelProviderProtocol protocol;
    if (const auto* xray = std::get_if<TunnelSpec::Xray>(&tunnelSpec.value)) {
        // Encoded first, so a model that cannot be written returns its error before any option is
        // changed.
        auto model = encode(xray->model.encode());
        if (!model) return unexpected(std::move(model).error());
        protocol.providerBundleIdentifier = std::string(TunnelEngine::legacyProviderBundleIdentifier);
        protocol.serverAddress = xray->endpoint;
        protocol.excludeLocalNetworks = true;
        options.insert_or_assign(std::string(xrayConfigKey), std::move(*model));
        options.insert_or_assign(std::string(dnsKey), std::vector<std::string>(dnsServers.begin(), dnsServers.end()));
    } else {
        // std::get throws if the variant holds anything but Sdk here, so a further engine needs
        // its own branch above.
        const auto& sdk = std::get<TunnelSpec::Sdk>(tunnelSpec.value);
        protocol.providerBundleIdentifier = sdk.provider;
        protocol.serverAddress = sdk.file.endpoint;
        protocol.excludeLocalNetworks = sdk.excludeLocalNetworks;
        // This branch sets no DNS key; one already in the caller's options passes through
        // unchanged.
        options.insert_or_assign(std::string(SDKFiles::profileKey), sdk.file.data);
    }
    protocol.providerConfiguration = std::move(options);
    return protocol;
}

// Overwrites these settings on every call, so values left on the configuration from before do not
// survive.
void apply(TunnelProviderManager& configuration, TunnelProviderProtocol protocol) {
    configuration.setProtocolConfiguration(std::move(protocol));
    configuration.setLocalizedDescription(localizedDescription);
    configuration.setEnabled(true);
    configuration.setOnDemandEnabled(false);
    configuration.clearOnDemandRules();
}

VPNStartOptions startOptions() {
    return {{std::string(activationAttemptIdKey), Uuid::random().uuidString()}};
}

}  // namespace norv::ProviderConfiguration
