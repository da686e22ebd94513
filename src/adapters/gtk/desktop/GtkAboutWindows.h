// The About panel on GTK: a fixed-size window with an empty, transparent header bar (close
// button only), one vertical box laid out from the content's stack, moved by dragging its
// background, hidden (not destroyed) when closed. The icon is "AppIcon.png" (or ".svg") from
// the resources folder, else the desktop's application icon.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/AboutWindow.h"

namespace norv {

class GtkAboutWindow final : public AboutWindow, public std::enable_shared_from_this<GtkAboutWindow> {
public:
    static std::shared_ptr<GtkAboutWindow> create(const AboutWindowContent& content,
                                                  const std::filesystem::path& resources,
                                                  AboutWindowFactory::ActionHandler onAction);
    ~GtkAboutWindow() override;

    void setAppearance(AppearanceName appearance) override;
    std::optional<AppearanceName> appearance() const override { return appearance_; }
    void makeKeyAndOrderFront() override;
    void makeWindowFirstResponder() override;
    void close() override;
    bool isVisible() const override;

    GtkWindow* gtkWindow() const { return window_; }
    GtkWidget* stack() const { return stack_; }
    // The widgets of the content's items, in order.
    const std::vector<GtkWidget*>& itemWidgets() const { return items_; }

    void send(const char* action) { onAction_(action); }

private:
    GtkAboutWindow(GtkWindow* window, AboutWindowFactory::ActionHandler onAction)
        : window_(window), onAction_(std::move(onAction)) {}

    GtkWindow* window_;
    GtkWidget* stack_ = nullptr;
    std::vector<GtkWidget*> items_;
    AboutWindowFactory::ActionHandler onAction_;
    std::optional<AppearanceName> appearance_;
};

class GtkAboutWindows final : public AboutWindowFactory {
public:
    explicit GtkAboutWindows(std::filesystem::path resources) : resources_(std::move(resources)) {}
    std::shared_ptr<AboutWindow> make(const AboutWindowContent& content, ActionHandler onAction) override;
    // The last window made, for tests.
    std::shared_ptr<GtkAboutWindow> last() const { return last_.lock(); }

private:
    std::filesystem::path resources_;
    std::weak_ptr<GtkAboutWindow> last_;
};

}  // namespace norv
