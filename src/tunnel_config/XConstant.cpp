/*
 * Builds the shared folders and the DNS list on top of TunnelSideEnvironment, so apart from the
 * DNS key accessors these functions need its ports installed first.
 */
#include "tunnel_config/XConstant.h"

#include <optional>
#include <utility>

#include "tunnel_config/FolderCreation.h"
#include "tunnel_config/TunnelSideEnvironment.h"

namespace norv::XConstant {
namespace {

constexpr std::string_view initialDnsKey = "DNS";
constexpr std::string_view defaultDnsServers[] = {"8.8.8.8", "114.114.114.114"};

std::string& changeableDnsKey() {
    static std::string key(initialDnsKey);
    return key;
}

std::filesystem::path ensuredSubfolder(std::string_view name) {
    std::filesystem::path folder = homeDirectory() / name;
    ensureFolderExists(folder);
    return folder;
}

}  // namespace

std::filesystem::path homeDirectory() { return TunnelSideEnvironment::homeDirectory(); }
std::filesystem::path assetDirectory() { return ensuredSubfolder("assets"); }
std::filesystem::path configDirectory() { return ensuredSubfolder("configs"); }

// Refers to the live key, not a copy: a reference taken earlier shows the new text after
// setDnsKey.
const std::string& dnsKey() { return changeableDnsKey(); }
void setDnsKey(std::string key) { changeableDnsKey() = std::move(key); }

std::vector<std::string> dns() {
    // Only a missing list leads to the fallback; a list that is present but empty is returned
    // empty.
    if (std::optional<std::vector<std::string>> servers = TunnelSideEnvironment::sharedDefaults()->stringList(dnsKey())) {
        return std::move(*servers);
    }
    return {std::begin(defaultDnsServers), std::end(defaultDnsServers)};
}

}  // namespace norv::XConstant
