// The persisted choice of web environment, in the standard user defaults. Nothing is cached:
// every read reads the defaults again and every write writes them at once.
//
// Threading: main thread.
#pragma once

#include <string_view>

#include "platform/UserDefaults.h"
#include "web/AppEnvironment.h"

namespace norv::EnvironmentStore {

inline constexpr std::string_view environmentKey = "norv.environment";
inline constexpr std::string_view customURLKey = "norv.customURL";

// Anything unreadable (no choice, an unknown name, "custom" without a URL that parses) is
// `production`; the stored name is not corrected.
AppEnvironment current(const UserDefaults& standard);
// Writes the stored name, and for `custom` also its URL. The other cases leave the last custom
// URL in place so that the custom-URL prompt can offer it again.
void setCurrent(UserDefaults& standard, const AppEnvironment& environment);

}  // namespace norv::EnvironmentStore
