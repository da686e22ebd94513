/*
 * Hands out shared in-memory suites: the first lookup of a name creates its suite, the map then
 * keeps it alive, and only `suite` consults the refused names.
 */
#include "support/InMemoryUserDefaultsProvider.h"

namespace norv {

std::shared_ptr<UserDefaults> InMemoryUserDefaultsProvider::standard() { return standardSuite(); }

std::shared_ptr<UserDefaults> InMemoryUserDefaultsProvider::suite(std::string_view name) {
    {
        // The lock must end with this block, because `namedSuite` takes the same non-recursive
        // mutex.
        std::lock_guard lock(mutex_);
        if (refused_.find(name) != refused_.end()) {
            return nullptr;
        }
    }
    return namedSuite(name);
}

std::shared_ptr<InMemoryUserDefaults> InMemoryUserDefaultsProvider::standardSuite() {
    std::lock_guard lock(mutex_);
    return standard_;
}

std::shared_ptr<InMemoryUserDefaults> InMemoryUserDefaultsProvider::namedSuite(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto& suite = suites_[std::string(name)];
    if (!suite) {
        suite = std::make_shared<InMemoryUserDefaults>();
    }
    return suite;
}

void InMemoryUserDefaultsProvider::refuse(std::string_view name) {
    std::lock_guard lock(mutex_);
    refused_.emplace(name);
}

}  // namespace norv
