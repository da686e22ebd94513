/*
 * Builds each path from the temporary root on every call and keeps none. The availability switches
 * are read at each call too, so a change takes effect on the next one.
 */
#include "support/FakeFolders.h"

namespace norv {

FakeFolders::FakeFolders() {
    // The throwing overload is used, so a folder that can't be created stops the test at
    // construction.
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(temporary());
}

std::filesystem::path FakeFolders::home() const { return root_ / "home"; }

std::optional<std::filesystem::path> FakeFolders::applicationSupport() const {
    if (!applicationSupportAvailable_) {
        return std::nullopt;
    }
    return home() / "Library" / "Application Support";
}

std::optional<std::filesystem::path> FakeFolders::caches() const {
    if (!cachesAvailable_) {
        return std::nullopt;
    }
    return home() / "Library" / "Caches";
}

std::filesystem::path FakeFolders::temporary() const { return root_ / "tmp"; }

std::optional<std::filesystem::path> FakeFolders::groupContainer(std::string_view groupIdentifier) const {
    if (!groupContainersAvailable_) {
        return std::nullopt;
    }
    return home() / "Library" / "Group Containers" / std::filesystem::path(groupIdentifier);
}

}  // namespace norv
