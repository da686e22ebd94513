// Suites held in memory: the same name always opens the same suite. A test reaches a suite
// through `standardSuite` or `namedSuite` to seed or inspect it, and `refuse` makes a name fail
// to open.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/UserDefaults.h"
#include "support/InMemoryUserDefaults.h"

namespace norv {

class InMemoryUserDefaultsProvider final : public UserDefaultsProvider {
public:
    std::shared_ptr<UserDefaults> standard() override;
    std::shared_ptr<UserDefaults> suite(std::string_view name) override;

    std::shared_ptr<InMemoryUserDefaults> standardSuite();
    // Opens (creates) the suite even when the name is refused.
    std::shared_ptr<InMemoryUserDefaults> namedSuite(std::string_view name);
    void refuse(std::string_view name);

private:
    std::mutex mutex_;
    std::shared_ptr<InMemoryUserDefaults> standard_ = std::make_shared<InMemoryUserDefaults>();
    std::map<std::string, std::shared_ptr<InMemoryUserDefaults>, std::less<>> suites_;
    std::set<std::string, std::less<>> refused_;
};

}  // namespace norv
