// `PopUpMenus` over GtkMenu: the menu value becomes a GtkMenu shown with its top-left corner at
// the point of the view. A chosen item's action runs from the main loop once the menu has
// closed.
//
// Threading: main thread only.
#pragma once

#include "platform/PopUpMenus.h"

typedef struct _GtkMenu GtkMenu;

namespace norv {

class GtkPopUpMenus final : public PopUpMenus {
public:
    void popUp(const Menu& menu, const std::shared_ptr<View>& view, Point location) override;

    // The toolkit menu for a menu value; floating, for the caller to attach or show.
    static GtkMenu* build(const Menu& menu);
};

}  // namespace norv
