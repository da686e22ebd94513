// The application object's controls beyond `Application`: the appearance of the whole
// application, its main menu and its activation.
//
// Threading: main thread only.
#pragma once

#include "platform/Appearance.h"
#include "platform/Menu.h"

namespace norv {

class ApplicationControls {
public:
    virtual ~ApplicationControls() = default;
    // Every window of the application takes this appearance unless it sets its own.
    virtual void setAppearance(AppearanceName appearance) = 0;
    // Installs the menu bar; a menu marked as windows menu gets the list of open windows.
    virtual void setMainMenu(const Menu& menu) = 0;
    // Brings the application to the front; ignoring other applications, also when the user is
    // working in another one.
    virtual void activate(bool ignoringOtherApps) = 0;
};

}  // namespace norv
