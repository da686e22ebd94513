/*
 * Makes alerts and finds them again for a test. Alerts go into one list as they are made, and the
 * queries filter that list by the state each alert holds at the time of the call, so a sheet drops
 * out of openSheets() once it ends.
 */
#include "support/FakeAlerts.h"

namespace norv {

std::shared_ptr<Alert> FakeAlerts::makeAlert() {
    // The responder is looked up when the alert runs, so it may be set after the alert is made.
    auto alert = std::make_shared<FakeAlert>([responder = responder_](FakeAlert& shownAlert) {
        // An empty function means no responder was set, and the alert then answers with the first
        // button.
        return *responder ? (*responder)(shownAlert) : ModalResponses::firstButton;
    });
    alerts_.push_back(alert);
    return alert;
}

std::vector<std::shared_ptr<FakeAlert>> FakeAlerts::shown() const {
    std::vector<std::shared_ptr<FakeAlert>> result;
    for (const auto& alert : alerts_) {
        if (alert->presentation() != FakeAlert::Presentation::notShown) {
            result.push_back(alert);
        }
    }
    return result;
}

std::shared_ptr<FakeAlert> FakeAlerts::last() const {
    auto all = shown();
    return all.empty() ? nullptr : all.back();
}

std::vector<std::shared_ptr<FakeAlert>> FakeAlerts::openSheets() const {
    std::vector<std::shared_ptr<FakeAlert>> result;
    for (const auto& alert : alerts_) {
        if (alert->isOpen()) {
            result.push_back(alert);
        }
    }
    return result;
}

std::shared_ptr<FakeAlert> FakeAlerts::withMessage(std::string_view messageText) const {
    std::shared_ptr<FakeAlert> found;
    // Each match overwrites the one before, so the last in making order wins; null when none
    // matches.
    for (const auto& alert : shown()) {
        if (alert->messageText() == messageText) {
            found = alert;
        }
    }
    return found;
}

}  // namespace norv
