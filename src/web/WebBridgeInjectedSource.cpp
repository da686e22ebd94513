// The document-start script that tells the page which native application hosts it.
#include "web/WebBridge.h"

#include "tunnel/TunnelEngine.h"
#include "web/PageCall.h"

namespace norv {

std::string WebBridge::injectedSource(const AppEnvironment& environment, const Bundle& mainBundle) {
    const nlohmann::json capabilities = {
        {"vpn", true},
        {"liveActivity", false},
        {"fetch", true},
        {"dock", false},
        {"auth", true},
        {"engine", std::string(TunnelEngine::current().pageName())},
        {"store", false},
        {"prices", false},
        {"updates", true},
        {"background", true},
    };
    const nlohmann::json native = {
        {"env", std::string(environment.storedName())},
        {"platform", "macos"},
        {"appVersion", mainBundle.infoString("CFBundleShortVersionString").value_or("0")},
        {"build", mainBundle.infoString("CFBundleVersion").value_or("0")},
        {"capabilities", capabilities},
    };
    const std::optional<std::string> host = environment.environmentHost();
    const nlohmann::json gate = nlohmann::json::array(
        {host ? nlohmann::json(*host) : nlohmann::json(nullptr), AppEnvironment::appBoundDomains()});

    // The same rule as AppEnvironment::isOwnHost, so exactly the pages that may post messages
    // see the object.
    return "(() => {\n  const h = location.hostname.toLowerCase(), [env, domains] = " + PageCall::scriptSafeJson(gate) +
           ";\n  if (h !== env && !domains.some((d) => h === d || h.endsWith('.' + d))) return;\n"
           "  window.norvNative = Object.freeze(" + PageCall::scriptSafeJson(native) + ");\n  \n})();";
}

}  // namespace norv
