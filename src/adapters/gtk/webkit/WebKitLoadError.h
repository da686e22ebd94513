// The errors a WebKitGTK load fails with (GErrors of GIO, the resolver, TLS, libsoup and WebKit
// itself) as the errors the shell knows: NSURLErrorDomain codes with their descriptions, and
// WebKitErrorDomain for the engine's policy errors, whose codes are the same on both engines.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/PlatformError.h"

typedef struct _GError GError;

namespace norv::WebKitLoadError {

// A GError by its domain's name (g_quark_to_string of its quark) and code.
// `networkAvailable` tells an unreachable network and a name that cannot be resolved while the
// machine is offline apart from a server that is missing or refuses.
PlatformError fromGError(std::string_view domain, std::int64_t code, std::string_view message, bool networkAvailable);
PlatformError fromGError(const GError& error, bool networkAvailable);

// A TLS failure reported through WebKit's TLS-error signal (GTlsCertificateFlags).
PlatformError fromTlsCertificateFlags(unsigned flags);

// The main resource sent nothing back within its time-out.
PlatformError timedOut();

}  // namespace norv::WebKitLoadError
