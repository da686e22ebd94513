// User-defaults suites as property lists in one preferences folder, one file per suite:
// <folder>/<suite name>.plist. The process entry passes XdgFolders::config() / "norv" /
// "preferences" and the bundle identifier "com.brenhold.norv" as the standard suite's name.
//
// A suite name that is empty, "." or "..", or holds "/" or a NUL, could name a file outside the
// folder and opens nothing. Each name opens one shared suite object per provider. Safe from any
// thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapters/linux/defaults/PlistUserDefaults.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace norv {

class PlistUserDefaultsProvider final : public UserDefaultsProvider {
public:
    // `log` must outlive the provider and the suites it opens.
    PlistUserDefaultsProvider(std::filesystem::path folder, std::string standardSuiteName, Log& log);

    std::shared_ptr<UserDefaults> standard() override;
    std::shared_ptr<UserDefaults> suite(std::string_view name) override;

    static bool isUsableSuiteName(std::string_view name);

private:
    std::filesystem::path folder_;
    std::string standardSuiteName_;
    Log& log_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<PlistUserDefaults>, std::less<>> suites_;
};

}  // namespace norv
