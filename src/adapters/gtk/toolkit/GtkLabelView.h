// `Label` over a GtkLabel. Fonts of a text style take the desktop's interface font and scale it
// as the text styles scale the body size (title 2 17/13, subheadline 11/13, footnote 10/13), so
// they follow the user's font-size setting; a monospaced font of a point size is the theme's
// monospace family at that size.
//
// Threading: main thread only.
#pragma once

#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "platform/Label.h"

namespace norv {

class GtkLabelView final : public GtkWidgetView<Label> {
public:
    GtkLabelView(std::string_view text, bool wrapping);

    void setStringValue(std::string_view text) override;
    std::string stringValue() const override;
    void setFont(const Font& font) override;
    void setTextColor(const Color& color) override;
    void setAlignment(TextAlignment alignment) override;
    void setSelectable(bool selectable) override;
    void setLineBreakMode(LineBreakMode mode) override;

    // The size in points that a font gets here.
    static double pointSize(const Font& font);

private:
    GtkLabel* label() const { return GTK_LABEL(widget()); }
    void applyAttributes();

    bool wrapping_;
    Font font_{};
    Color color_ = Color::white();
    bool hasFont_ = false;
    bool hasColor_ = false;
};

}  // namespace norv
