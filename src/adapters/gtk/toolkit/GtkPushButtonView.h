// `PushButton` over a GtkButton. A key equivalent of Return presses the button while its window
// is the active one and the button is shown, wherever the keyboard focus is (the web view
// underneath included), as a default button does.
//
// Threading: main thread only.
#pragma once

#include <string>

#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "platform/PushButton.h"

namespace norv {

class GtkPushButtonView final : public GtkWidgetView<PushButton>, public std::enable_shared_from_this<GtkPushButtonView> {
public:
    static std::shared_ptr<GtkPushButtonView> create(std::string_view title, Action action);
    ~GtkPushButtonView() override;

    void setTitle(std::string_view title) override;
    std::string title() const override;
    void setAction(Action action) override;
    void setKeyEquivalent(std::string_view keyEquivalent) override;
    void setControlSize(ControlSize size) override;

    // For the signal handlers.
    void clicked();
    bool keyPressed(const GdkEventKey* event);
    void toplevelChanged();

private:
    explicit GtkPushButtonView(std::string_view title);
    void disconnectToplevel();

    Action action_;
    std::string keyEquivalent_;
    GtkWidget* toplevel_ = nullptr;
    unsigned long keyHandler_ = 0;
};

}  // namespace norv
