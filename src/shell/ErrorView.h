// The overlay that covers the web view when the web application cannot be shown: a black
// full-window view naming the failure, the environment and its URL, with "Retry" and, while a
// VPN connection is up, "Disconnect VPN and retry".
//
// The overlay only builds its views and reports button presses. The web view controller fills
// the lines, decides whether the disconnect button shows, hides and shows the overlay, and
// handles the presses through the three callbacks.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/ContainerView.h"
#include "platform/Label.h"
#include "platform/PushButton.h"
#include "platform/ViewFactory.h"

namespace norv {

class ErrorView final : public std::enable_shared_from_this<ErrorView> {
public:
    static constexpr std::string_view title = "Couldn't load NORV";
    static constexpr std::string_view retryTitle = "Retry";
    static constexpr std::string_view disconnectTitle = "Disconnect VPN and retry";
    static constexpr std::string_view switchTitle = "Switch environment";
    static constexpr double stackSpacing = 12;
    static constexpr double spacingAfterMessage = 24;
    static constexpr double maximumStackWidth = 520;
    static constexpr double minimumSideMargin = 24;
    static constexpr double urlFontSize = 12;

    // Builds the overlay with an empty frame; its owner places it.
    static std::shared_ptr<ErrorView> create(ViewFactory& views);
    ErrorView(const ErrorView&) = delete;
    ErrorView& operator=(const ErrorView&) = delete;

    // Set from outside; each holds its owner weakly.
    std::function<void()> onRetry;
    std::function<void()> onDisconnectVPN;
    std::function<void(const std::shared_ptr<View>& button)> onSwitchEnvironment;

    std::shared_ptr<Label> titleLabel;
    std::shared_ptr<Label> environmentLabel;
    std::shared_ptr<Label> urlLabel;
    std::shared_ptr<Label> messageLabel;
    std::shared_ptr<PushButton> switchButton;
    std::shared_ptr<PushButton> disconnectButton;

    // The overlay's own view, which covers whatever lies below it.
    const std::shared_ptr<ContainerView>& view() const { return view_; }
    bool isHidden() const { return view_->isHidden(); }
    void setHidden(bool hidden) { view_->setHidden(hidden); }

    // The buttons' actions; a press whose callback is not set does nothing.
    void retryTapped();
    void disconnectTapped();
    void switchTapped(const std::shared_ptr<View>& sender);

private:
    ErrorView() = default;
    void build(ViewFactory& views);

    std::shared_ptr<ContainerView> view_;
};

}  // namespace norv
