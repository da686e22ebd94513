// The application's windows as a test arranges them: `add` appends to the window list,
// `setMainWindow` picks the main one (none by default).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Windows.h"
#include "support/FakeWindow.h"

namespace norv {

class FakeWindows final : public Windows {
public:
    std::shared_ptr<Window> mainWindow() const override { return main_; }
    std::vector<std::shared_ptr<Window>> windows() const override;

    std::shared_ptr<FakeWindow> add(std::string name = "window", bool visible = true);
    // The window need not be in the list; none clears it.
    void setMainWindow(std::shared_ptr<FakeWindow> window) { main_ = std::move(window); }
    void removeAll();

private:
    std::vector<std::shared_ptr<FakeWindow>> windows_;
    std::shared_ptr<FakeWindow> main_;
};

}  // namespace norv
