/*
 * Opens suites on demand and keeps each in one map, so that repeated requests for a name,
 * including the standard one, share a single object.
 */
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"

#include <utility>

namespace norv {

PlistUserDefaultsProvider::PlistUserDefaultsProvider(std::filesystem::path folder, std::string standardSuiteName,
                                                     Log& log)
    : folder_(std::move(folder)), standardSuiteName_(std::move(standardSuiteName)), log_(log) {}

std::shared_ptr<UserDefaults> PlistUserDefaultsProvider::standard() { return suite(standardSuiteName_); }

std::shared_ptr<UserDefaults> PlistUserDefaultsProvider::suite(std::string_view name) {
    if (!isUsableSuiteName(name)) {
        return nullptr;
    }
    // Held across both the lookup and the insertion: otherwise two threads asking for a new name
    // could each make an object for the same file, with separate mutexes and caches.
    std::lock_guard lock(mutex_);
    // The map's transparent comparator lets this search run on the view without building a string.
    if (auto found = suites_.find(name); found != suites_.end()) {
        return found->second;
    }
    auto opened = std::make_shared<PlistUserDefaults>(folder_ / (std::string(name) + ".plist"), log_);
    suites_.emplace(std::string(name), opened);
    return opened;
}

bool PlistUserDefaultsProvider::isUsableSuiteName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace norv
