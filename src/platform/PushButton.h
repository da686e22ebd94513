// A push button with a title that runs its action when pressed.
//
// Threading: main thread only; the action runs on the main thread, never inside a setter.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/View.h"

namespace norv {

enum class ControlSize { mini, small, regular, large };

class PushButton : public View {
public:
    using Action = std::function<void()>;

    virtual void setTitle(std::string_view title) = 0;
    virtual std::string title() const = 0;
    virtual void setAction(Action action) = 0;
    // The key that presses the button while its window is key: "\r" is the Return key. Empty
    // for none.
    virtual void setKeyEquivalent(std::string_view keyEquivalent) = 0;
    virtual void setControlSize(ControlSize size) = 0;
};

}  // namespace norv
