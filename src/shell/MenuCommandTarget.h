// The object that the application's own menu commands are aimed at (the application
// delegate): it runs an action by its selector name and validates the items that carry one.
//
// Threading: main thread only.
#pragma once

#include <string_view>

#include "platform/Menu.h"

namespace norv {

class MenuCommandTarget {
public:
    virtual ~MenuCommandTarget() = default;
    virtual void performAction(std::string_view actionName) = 0;
    // Whether the item is enabled; may set its check mark.
    virtual bool validateMenuItem(MenuItem& item) = 0;
};

}  // namespace norv
