// Which redirects a transfer follows across schemes. A load that began over https never goes on
// over plain http to a named host, as the platform's transport security refuses such loads;
// plain http to loopback names and IP-literal hosts stays allowed, which local services need.
#pragma once

#include <string_view>

namespace norv::CurlRedirectRule {

// Whether the redirect from `from` (the URL being loaded) to `location` (the Location field as
// the server sent it, absolute or relative) may be followed.
bool allows(std::string_view from, std::string_view location);

}  // namespace norv::CurlRedirectRule
