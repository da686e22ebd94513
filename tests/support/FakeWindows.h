// The application's windows as a test arranges them: `add` appends to the window list,
// `setMainWindow` picks the main one (none by default). Windows the code makes join the list
// too; `saveFrame` plays a frame saved by an earlier run under an autosave name.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Windows.h"
#include "support/FakeWindow.h"

namespace norv {

class FakeWindows final : public Windows, public std::enable_shared_from_this<FakeWindows> {
public:
    // The screen that `center` centres on.
    static constexpr Size screenSize{1920, 1080};

    std::shared_ptr<Window> mainWindow() const override { return main_; }
    std::vector<std::shared_ptr<Window>> windows() const override;
    // The made window is not visible. Make FakeWindows with make_shared so that saved frames
    // reach its windows.
    std::shared_ptr<Window> makeWindow(Rect contentRect, WindowStyleMask style, WindowBacking backing,
                                       bool defer) override;

    std::shared_ptr<FakeWindow> add(std::string name = "window", bool visible = true);
    // The window need not be in the list; none clears it.
    void setMainWindow(std::shared_ptr<FakeWindow> window) { main_ = std::move(window); }
    void removeAll();
    // The windows the code made, in order.
    const std::vector<std::shared_ptr<FakeWindow>>& made() const { return made_; }

    void saveFrame(std::string name, Rect contentRect) { savedFrames_[std::move(name)] = contentRect; }
    std::optional<Rect> savedFrame(std::string_view name) const;
    bool autosaveNameTaken(std::string_view name, const FakeWindow* except) const;

private:
    std::vector<std::shared_ptr<FakeWindow>> windows_;
    std::vector<std::shared_ptr<FakeWindow>> made_;
    std::shared_ptr<FakeWindow> main_;
    std::map<std::string, Rect, std::less<>> savedFrames_;
};

}  // namespace norv
