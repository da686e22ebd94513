#include "support/FakeWindows.h"

namespace norv {

std::vector<std::shared_ptr<Window>> FakeWindows::windows() const {
    return {windows_.begin(), windows_.end()};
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

}  // namespace norv
