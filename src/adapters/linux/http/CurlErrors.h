// What curl reports, as the errors of URL loading that the callers test for.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "foundation/PlatformError.h"

namespace norv::CurlErrors {

// `osErrno` is curl's CURLINFO_OS_ERRNO for the transfer (0 when none): it tells a network that
// is unreachable apart from a server that refused. `effectiveUrl` is the URL curl was loading
// when it stopped: an unsupported protocol on an http or https URL is a server that answered
// with something other than HTTP.
PlatformError toPlatformError(CURLcode code, long osErrno, std::string_view effectiveUrl = {});

// A request that cannot be sent as given: a method or header field that is not a valid token or
// value.
PlatformError malformedRequest();
PlatformError cannotCreateFile();
PlatformError cannotWriteToFile();
// A redirect from https to plain http on a named host.
PlatformError insecureRedirect();
// A data task's body past the request's maximum.
PlatformError bodyTooLong();
// The desktop's proxy setting named no proxy for the request that could be used, or could not
// be read.
PlatformError proxyNotFound();

}  // namespace norv::CurlErrors
