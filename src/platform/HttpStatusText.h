// The platform's short, lower-case English phrase for an HTTP status code, as shown after the
// code in messages ("404 not found").
#pragma once

#include <string>

namespace norv::HttpStatusText {

// A known code gives its own phrase; any other gives the phrase of its class ("informational",
// "success", "redirected", "client error", "server error").
std::string localizedString(int forStatusCode);

}  // namespace norv::HttpStatusText
