// The application object's controls as a test sees them: the appearance, the installed main
// menu and each activation, with a hook that runs at every call so a test can look at the other
// doubles at that moment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ApplicationControls.h"

namespace norv {

class FakeApplicationControls final : public ApplicationControls {
public:
    void setAppearance(AppearanceName appearance) override {
        appearance_ = appearance;
        record("appearance");
    }
    void setMainMenu(const Menu& menu) override {
        mainMenu_ = menu;
        record("mainMenu");
    }
    void activate(bool ignoringOtherApps) override {
        activations_.push_back(ignoringOtherApps);
        record("activate");
    }

    // Called with the call's name ("appearance", "mainMenu", "activate") after it is recorded.
    std::function<void(const std::string&)> onCall;

    const std::optional<AppearanceName>& appearance() const { return appearance_; }
    const std::optional<Menu>& mainMenu() const { return mainMenu_; }
    // Each activation's ignoring-other-applications flag.
    const std::vector<bool>& activations() const { return activations_; }
    const std::vector<std::string>& calls() const { return calls_; }

private:
    void record(const std::string& call) {
        calls_.push_back(call);
        if (onCall) onCall(call);
    }

    std::optional<AppearanceName> appearance_;
    std::optional<Menu> mainMenu_;
    std::vector<bool> activations_;
    std::vector<std::string> calls_;
};

}  // namespace norv
