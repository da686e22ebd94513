// Pop-up menus shown by the program at a point of a view, as for a button that opens a menu.
//
// Threading: main thread only. The chosen item's action runs on the main thread after the
// menu has closed, never inside `popUp`.
#pragma once

#include <memory>

#include "platform/Geometry.h"
#include "platform/Menu.h"
#include "platform/View.h"

namespace norv {

class PopUpMenus {
public:
    virtual ~PopUpMenus() = default;
    // Shows `menu` with its top-left corner at `location`, in `view`'s own coordinates (origin
    // top-left, y downwards), with no item placed under the pointer.
    virtual void popUp(const Menu& menu, const std::shared_ptr<View>& view, Point location) = 0;
};

}  // namespace norv
