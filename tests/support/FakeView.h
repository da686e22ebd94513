// The common part of the fake views: visibility, a size the test lays out, and the window the
// view is the content of (set by FakeWindow::setContentView; subviews report none).
#pragma once

#include <memory>

#include "platform/View.h"

namespace norv {

class FakeViewState {
public:
    virtual ~FakeViewState() = default;
    void setFrameSizeForTesting(Size size) { frameSize_ = size; }
    void setWindowForTesting(std::weak_ptr<Window> window) { window_ = std::move(window); }

protected:
    bool hidden_ = false;
    Size frameSize_;
    std::weak_ptr<Window> window_;
};

template <typename Interface>
class FakeViewOf : public Interface, public FakeViewState {
public:
    void setHidden(bool hidden) override { hidden_ = hidden; }
    bool isHidden() const override { return hidden_; }
    Size frameSize() const override { return frameSize_; }
    std::shared_ptr<Window> window() const override { return window_.lock(); }
};

}  // namespace norv
