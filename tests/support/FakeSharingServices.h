// A compose-e-mail service that records what it was handed; `exists` and `canPerformAnswer`
// let a test take it away or make it refuse.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/SharingServices.h"

namespace norv {

class FakeSharingService final : public SharingService {
public:
    bool canPerform(const std::vector<std::string>&) const override { return canPerformAnswer; }
    void setRecipients(const std::vector<std::string>& value) override { recipients = value; }
    void setSubject(const std::string& value) override { subject = value; }
    void perform(const std::vector<std::string>& items) override { performed.push_back(items); }

    bool canPerformAnswer = true;
    std::vector<std::string> recipients;
    std::string subject;
    std::vector<std::vector<std::string>> performed;
};

class FakeSharingServices final : public SharingServices {
public:
    std::shared_ptr<SharingService> composeEmail() override { return exists ? service : nullptr; }
    bool exists = true;
    std::shared_ptr<FakeSharingService> service = std::make_shared<FakeSharingService>();
};

}  // namespace norv
