// The common part of every view the application builds in code. The application says what a
// view shows (texts, fonts, colours, sizes, spacings, order, visibility); the adapter lays it
// out with the toolkit's own layout.
//
// Threading: main thread only, for every view type.
#pragma once

#include <memory>

#include "platform/Geometry.h"

namespace norv {

class Window;

class View {
public:
    virtual ~View() = default;

    // A hidden view draws nothing, takes no events and, inside a stack, takes no room.
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
    // The size the view was last laid out at; zero before its first layout.
    virtual Size frameSize() const = 0;
    // The window whose content this view is or lies in; none while it is in no window. A window
    // that is only ordered out still holds its content.
    virtual std::shared_ptr<Window> window() const = 0;
};

}  // namespace norv
