// The desktop's light or dark setting as "AppleInterfaceStyle": "Dark" while the desktop prefers
// dark, none otherwise; its changes as the theme-changed notification.
//
// Threading: main thread only.
#pragma once

#include "platform/InterfaceTheme.h"

namespace norv {

class GtkInterfaceTheme final : public InterfaceTheme {
public:
    std::optional<std::string> interfaceStyle() const override;
    std::unique_ptr<NotificationObservation> observeThemeChanges(std::function<void()> handler) override;
};

}  // namespace norv
