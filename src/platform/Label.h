// A text label: not editable, no border, no background.
//
// Threading: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Color.h"
#include "platform/View.h"

namespace norv {

// The system's text styles; their sizes follow the user's text-size setting.
enum class TextStyle { title2, subheadline, footnote };

enum class FontWeight { regular, medium, semibold, bold };

struct Font {
    // The preferred font of a text style, when set; otherwise the system font of `pointSize`.
    std::optional<TextStyle> textStyle;
    double pointSize = 0;
    FontWeight weight = FontWeight::regular;
    bool monospaced = false;

    static Font preferred(TextStyle style) { return {style, 0, FontWeight::regular, false}; }
    static Font monospacedSystem(double pointSize, FontWeight weight) { return {std::nullopt, pointSize, weight, true}; }
    friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { natural, left, center, right };

// How a wrapping label breaks lines that do not fit.
enum class LineBreakMode {
    byWordWrapping,
    // Between any two characters, so that a long word (a URL) never widens the label.
    byCharWrapping,
};

class Label : public View {
public:
    virtual void setStringValue(std::string_view text) = 0;
    virtual std::string stringValue() const = 0;
    virtual void setFont(const Font& font) = 0;
    virtual void setTextColor(const Color& color) = 0;
    virtual void setAlignment(TextAlignment alignment) = 0;
    // A selectable label lets the user select and copy its text.
    virtual void setSelectable(bool selectable) = 0;
    // Only a wrapping label breaks lines.
    virtual void setLineBreakMode(LineBreakMode mode) = 0;
};

}  // namespace norv
