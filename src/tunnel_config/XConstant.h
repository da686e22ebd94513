// The names and folders that the application and the packet-tunnel side share: the
// application-group identifier, the tunnel side's folders in the group container, the keys of its
// preferences in the group's defaults and its DNS servers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norv::XConstant {

// Names both the shared defaults suite and the group container.
inline constexpr std::string_view suiteName = "Q7M2KX9WRD.com.brenhold.norv";

// Keys in the shared defaults.
inline constexpr std::string_view network = "NETWORK_DATA";
inline constexpr std::string_view sniffing = "XRAY_SNIFFIN_DATA";
inline constexpr std::string_view route = "XRAY_ROUTE_DATA";

// The tunnel side's home folder, located once (see TunnelSideEnvironment).
std::filesystem::path homeDirectory();
// Below the home folder; looked up, and created when missing, on every use.
std::filesystem::path assetDirectory();
std::filesystem::path configDirectory();

// The key of the DNS server list, initially "DNS". Changing it changes what dns() reads from then
// on, for the whole process. It has no lock: a change must not overlap another read or change.
const std::string& dnsKey();
void setDnsKey(std::string key);

// The text list stored under dnsKey(), or the two public resolvers when none is stored.
std::vector<std::string> dns();

}  // namespace norv::XConstant
