/*
 * Keeps a test's window list and the frames saved under autosave names. Windows from `makeWindow`
 * also go into `made_` and carry a weak link back here, while those from `add` get neither.
 * `removeAll` leaves `made_` and the saved frames alone.
 */
#include "support/FakeWindows.h"

namespace norv {

std::vector<std::shared_ptr<Window>> FakeWindows::windows() const {
    return {windows_.begin(), windows_.end()};
}

std::shared_ptr<Window> FakeWindows::makeWindow(Rect contentRect, WindowStyleMask style, WindowBacking backing,
                                                bool defer) {
    // The number counts all made windows, so after two of them and a `removeAll` the next is still
    // "made window 3".
    auto window = std::make_shared<FakeWindow>("made window " + std::to_string(made_.size() + 1), false);
    window->creation_ = FakeWindow::Creation{contentRect, style, backing, defer};
    window->contentRect_ = contentRect;
    window->windows_ = weak_from_this();
    windows_.push_back(window);
    made_.push_back(window);
    return window;
}

std::shared_ptr<FakeWindow> FakeWindows::add(std::string name, bool visible) {
    auto window = std::make_shared<FakeWindow>(std::move(name), visible);
    windows_.push_back(window);
    return window;
}

void FakeWindows::removeAll() {
    windows_.clear();
    main_.reset();
}

std::optional<Rect> FakeWindows::savedFrame(std::string_view name) const {
    auto found = savedFrames_.find(name);
    if (found == savedFrames_.end()) return std::nullopt;
    return found->second;
}

// `except` lets a window ask about its own name without finding itself.
bool FakeWindows::autosaveNameTaken(std::string_view name, const FakeWindow* except) const {
    for (const auto& window : windows_) {
        if (window.get() != except && window->frameAutosaveName() == name) return true;
    }
    return false;
}

}  // namespace norv
