/*
 * Keeps a fake window's rectangle in step with its minimum size, its content view and the frame
 * saved under its autosave name.
 */
#include "support/FakeWindow.h"

#include <algorithm>

#include "support/FakeView.h"
#include "support/FakeWindows.h"

namespace norv {

void FakeWindow::setContentView(std::shared_ptr<View> view) {
    // Detaches the old view before the new one is attached, so setting the same view again leaves
    // it attached.
    if (auto* fake = dynamic_cast<FakeViewState*>(contentView_.get())) fake->setWindowForTesting({});
    contentView_ = std::move(view);
    if (auto* fake = dynamic_cast<FakeViewState*>(contentView_.get())) {
        fake->setWindowForTesting(weak_from_this());
        fake->setFrameSizeForTesting(contentRect_.size);
    }
}

void FakeWindow::setContentMinSize(Size size) {
    contentMinSize_ = size;
    // Applies the new minimum at once: a 300 by 200 window given a minimum of 400 by 100 becomes
    // 400 by 200.
    setContentSize(contentRect_.size);
}

void FakeWindow::setContentSize(Size size) {
    contentRect_.size = {std::max(size.width, contentMinSize_.width), std::max(size.height, contentMinSize_.height)};
    if (auto* fake = dynamic_cast<FakeViewState*>(contentView_.get())) fake->setFrameSizeForTesting(contentRect_.size);
}

void FakeWindow::center() {
    centred_ = true;
    const Size screen = FakeWindows::screenSize;
    contentRect_.origin = {(screen.width - contentRect_.size.width) / 2, (screen.height - contentRect_.size.height) / 2};
}

bool FakeWindow::setFrameAutosaveName(std::string_view name) {
    auto windows = windows_.lock();
    // A name held by another window is refused before anything changes.
    if (windows && windows->autosaveNameTaken(name, this)) return false;
    frameAutosaveName_ = name;
    if (windows) {
        if (auto saved = windows->savedFrame(name)) {
            contentRect_.origin = saved->origin;
            // Goes through `setContentSize`, so a saved size below the minimum is raised.
            setContentSize(saved->size);
        }
    }
    return true;
}

void FakeWindow::makeKeyAndOrderFront() {
    visible_ = true;
    ++orderFrontCount_;
}

void FakeWindow::close() {
    ++closeCount_;
    // The delegate is called while the window still counts as visible.
    if (auto delegate = delegate_.lock()) delegate->windowWillClose(*this);
    visible_ = false;
}

}  // namespace norv
