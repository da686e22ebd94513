// The application as a test drives it: `setActive` makes it frontmost or not and, when it
// becomes active and a notification centre was given, posts the did-become-active notification
// (with the application as object) as the platform does; `terminate` is only counted.
#pragma once

#include "platform/Application.h"
#include "platform/NotificationCenter.h"

namespace norv {

class FakeApplication final : public Application {
public:
    explicit FakeApplication(NotificationCenter* notifications = nullptr, bool active = true)
        : notifications_(notifications), active_(active) {}

    bool isActive() const override { return active_; }
    void terminate() override { ++terminateCount_; }

    void setActive(bool active) {
        const bool becameActive = active && !active_;
        active_ = active;
        if (becameActive && notifications_) {
            notifications_->post(NotificationNames::applicationDidBecomeActive, this);
        }
    }
    int terminateCount() const { return terminateCount_; }
    bool terminated() const { return terminateCount_ > 0; }

private:
    NotificationCenter* notifications_;
    bool active_;
    int terminateCount_ = 0;
};

}  // namespace norv
