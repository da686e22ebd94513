// The system-wide light or dark setting of the user's desktop, and its change notification.
//
// Threading: main thread only; change handlers run on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NotificationCenter.h"

namespace norv {

class InterfaceTheme {
public:
    // The key of the global setting and the distributed notification of its change.
    static constexpr std::string_view styleKey = "AppleInterfaceStyle";
    static constexpr std::string_view changedNotification = "AppleInterfaceThemeChangedNotification";

    virtual ~InterfaceTheme() = default;
    // The text stored under "AppleInterfaceStyle": "Dark" while the desktop is dark, none while
    // it is light.
    virtual std::optional<std::string> interfaceStyle() const = 0;
    // Observes "AppleInterfaceThemeChangedNotification"; the observation ends with the handle.
    [[nodiscard]] virtual std::unique_ptr<NotificationObservation> observeThemeChanges(std::function<void()> handler) = 0;
};

}  // namespace norv
