// The desktop's sharing services, as far as composing e-mail needs them: a pre-addressed message
// in the user's mail program.
//
// Threading: main thread only. The outcome of `perform` is not reported.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norv {

class SharingService {
public:
    virtual ~SharingService() = default;
    virtual bool canPerform(const std::vector<std::string>& items) const = 0;
    virtual void setRecipients(const std::vector<std::string>& recipients) = 0;
    virtual void setSubject(const std::string& subject) = 0;
    virtual void perform(const std::vector<std::string>& items) = 0;
};

class SharingServices {
public:
    virtual ~SharingServices() = default;
    // The compose-e-mail service; none when the system has none.
    virtual std::shared_ptr<SharingService> composeEmail() = 0;
};

}  // namespace norv
