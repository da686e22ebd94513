// A stack of views laid out in a row or a column, in the order added. Hidden views take no room
// and no spacing.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/View.h"

namespace norv {

enum class StackOrientation { horizontal, vertical };

// Where views narrower than a vertical stack sit across it.
enum class StackAlignment { leading, centerX, trailing, width };

class StackView : public View {
public:
    virtual void setOrientation(StackOrientation orientation) = 0;
    virtual void setAlignment(StackAlignment alignment) = 0;
    // The space between neighbours, unless a custom spacing is set after the first of them.
    virtual void setSpacing(double spacing) = 0;
    virtual void addArrangedSubview(std::shared_ptr<View> view) = 0;
    // The space after `view`, an arranged subview, in place of the stack's spacing.
    virtual void setCustomSpacing(double spacing, const View& afterView) = 0;
    // `view`, an arranged subview, is never wider than the stack.
    virtual void limitWidthToStack(const View& view) = 0;
};

}  // namespace norv
