// The proxy a request takes, as the desktop's proxy setting says for its URL: GIO's default
// proxy resolver decides (GNOME's proxy keys with their ignore list and PAC, another desktop's
// setting, or the environment's proxy variables), as it does for the web view, and its answer is
// put into curl's terms. curl then reads no proxy variable of its own.
//
// Threading: `lookup` blocks while the resolver decides, which for a PAC script means a round
// trip to the desktop's PAC service; call it on the engine's worker thread, never on the main
// thread.
#pragma once

#include <string>
#include <vector>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "foundation/Url.h"

namespace norv::DesktopProxyResolver {

// curl's proxy for the URL (a URL with the proxy's scheme), or the empty text for a direct
// connection. Fails when the resolver cannot decide or names no proxy curl can use: the request
// is then not sent, rather than sent around the setting.
Expected<std::string, PlatformError> lookup(const Url& url);

// The first of GIO's answers, in its order of preference, that curl can use: "direct://" is a
// direct connection, a SOCKS5 proxy resolves names on its side (so that no name is looked up
// around the proxy), HTTP, HTTPS and SOCKS4 proxies stay as they are.
Expected<std::string, PlatformError> choose(const std::vector<std::string>& proxies);

}  // namespace norv::DesktopProxyResolver
