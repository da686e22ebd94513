// The part of every GTK-backed view that the `View` port asks for: visibility, the size of the
// last layout and the window it lies in. Each view adapter derives from it with its own port.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "adapters/gtk/toolkit/GtkWindows.h"
#include "platform/View.h"

namespace norv {

// What every view of ours has, whatever its port: the widget.
class GtkWidgetHolder {
public:
    virtual ~GtkWidgetHolder() = default;
    virtual GtkWidget* widget() const = 0;
};

template <typename ViewPort>
class GtkWidgetView : public ViewPort, public GtkWidgetHolder {
public:
    GtkWidgetView(const GtkWidgetView&) = delete;
    GtkWidgetView& operator=(const GtkWidgetView&) = delete;

    GtkWidget* widget() const override { return widget_; }

    void setHidden(bool hidden) override { gtk_widget_set_visible(widget_, !hidden); }
    bool isHidden() const override { return !gtk_widget_get_visible(widget_); }
    Size frameSize() const override {
        if (!gtk_widget_get_realized(widget_)) return {};
        return {static_cast<double>(gtk_widget_get_allocated_width(widget_)),
                static_cast<double>(gtk_widget_get_allocated_height(widget_))};
    }
    std::shared_ptr<Window> window() const override { return GtkWindows::windowOf(widget_); }

protected:
    // Takes a reference of its own on `widget` and shows it: views start visible.
    explicit GtkWidgetView(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {
        gtk_widget_show(widget_);
    }
    ~GtkWidgetView() override { g_object_unref(widget_); }

private:
    GtkWidget* widget_;
};

// The GTK widget behind a view of ours; none for a view of another kind.
inline GtkWidget* gtkWidgetOf(const View& view) {
    const auto* holder = dynamic_cast<const GtkWidgetHolder*>(&view);
    return holder ? holder->widget() : nullptr;
}

}  // namespace norv
