// A window a test makes and shows or hides. Its `name` only helps failure messages.
#pragma once

#include <string>

#include "platform/Windows.h"

namespace norv {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string name = "window", bool visible = true)
        : name_(std::move(name)), visible_(visible) {}

    bool isVisible() const override { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool visible_;
};

}  // namespace norv
