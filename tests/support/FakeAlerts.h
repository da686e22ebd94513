// Makes FakeAlerts and keeps every one, in the order made, for the test to inspect and answer.
// App-modal alerts are answered by `respondToModal` (default: the first button), which sees
// the alert so it can fill a text field or check what is shown before answering.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/Alerts.h"
#include "support/FakeAlert.h"

namespace norv {

class FakeAlerts final : public AlertPresenter {
public:
    std::shared_ptr<Alert> makeAlert() override;

    void respondToModal(FakeAlert::ModalResponder responder) { *responder_ = std::move(responder); }

    // Every alert made, shown or not.
    const std::vector<std::shared_ptr<FakeAlert>>& made() const { return alerts_; }
    // The alerts that were shown (as sheets or app-modal), in order.
    std::vector<std::shared_ptr<FakeAlert>> shown() const;
    // The last alert shown; none when none was shown.
    std::shared_ptr<FakeAlert> last() const;
    // The open sheets.
    std::vector<std::shared_ptr<FakeAlert>> openSheets() const;
    // The shown alert with that message text, the latest when several match.
    std::shared_ptr<FakeAlert> withMessage(std::string_view messageText) const;

private:
    std::vector<std::shared_ptr<FakeAlert>> alerts_;
    // Shared with the alerts, which may outlive this presenter.
    std::shared_ptr<FakeAlert::ModalResponder> responder_ = std::make_shared<FakeAlert::ModalResponder>();
};

}  // namespace norv
