/*
 * Turns the stored name, and for a custom environment the stored URL, into an `AppEnvironment` and
 * back.
 */
#include "web/EnvironmentStore.h"

namespace norv::EnvironmentStore {

AppEnvironment current(const UserDefaults& standard) {
    std::optional<std::string> name = standard.string(environmentKey);
    if (!name) return AppEnvironment::production();
    // Handled before the general lookup because this name alone needs a second stored value, and
    // either a missing or an unparsable URL falls back to production.
    if (*name == AppEnvironment::storedName(AppEnvironment::Case::custom)) {
        std::optional<std::string> text = standard.string(customURLKey);
        if (!text) return AppEnvironment::production();
        std::optional<Url> url = Url::parse(*text);
        if (!url) return AppEnvironment::production();
        return AppEnvironment::custom(std::move(*url));
    }
    return AppEnvironment::fromStoredName(*name).value_or(AppEnvironment::production());
}

void setCurrent(UserDefaults& standard, const AppEnvironment& environment) {
    standard.setString(environmentKey, environment.storedName());
    if (environment.kind() == AppEnvironment::Case::custom) {
        standard.setString(customURLKey, environment.url()->absoluteString());
    }
}

}  // namespace norv::EnvironmentStore
