// The desktop's light/dark setting as a test sets it; `setStyle` posts the change to every
// observer at once, as the main queue would deliver it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/InterfaceTheme.h"

namespace norv {

// Ties each handler's life to the observation returned for it. The observation owns the handler
// and handlers_ holds it weakly, so removing or destroying the observation unregisters it without
// a call back into the theme. Expired entries stay in the list and are skipped.
class FakeInterfaceTheme final : public InterfaceTheme {
public:
    std::optional<std::string> interfaceStyle() const override { return style_; }
    std::unique_ptr<NotificationObservation> observeThemeChanges(std::function<void()> handler) override {
        auto slot = std::make_shared<std::function<void()>>(std::move(handler));
        handlers_.push_back(slot);
        return std::make_unique<Observation>(slot);
    }

    void setStyle(std::optional<std::string> style) {
        style_ = std::move(style);
        // Loops over a copy because a handler may register another observer, and growing handlers_
        // would invalidate the loop. An observer added that way first hears the next change.
        auto handlers = handlers_;
        for (auto& weak : handlers) {
            // Locked only when its turn comes, so a handler removed by an earlier one in the same
            // round is not called. The lock also keeps a handler alive while it runs, even if it
            // removes its own observation.
            if (auto handler = weak.lock(); handler && *handler) (*handler)();
        }
    }
    std::size_t liveObservers() const {
        std::size_t count = 0;
        for (auto& weak : handlers_) count += weak.expired() ? 0 : 1;
        return count;
    }

private:
    class Observation final : public NotificationObservation {
    public:
        explicit Observation(std::shared_ptr<std::function<void()>> slot) : slot_(std::move(slot)) {}
        void remove() override { slot_.reset(); }

    private:
        std::shared_ptr<std::function<void()>> slot_;
    };

    std::optional<std::string> style_;
    std::vector<std::weak_ptr<std::function<void()>>> handlers_;
};

}  // namespace norv
