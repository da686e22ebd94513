/*
 * Shows text in a GtkLabel and styles it through a single Pango attribute list. Font and colour
 * setters store their value, mark it as set and rebuild the whole list, because giving the label a
 * new list discards the old one, and with it the other setter's attributes. Whether the label
 * wraps is fixed at construction, and later line-break changes depend on that choice.
 */
#include "adapters/gtk/toolkit/GtkLabelView.h"

#include <cmath>

#include "adapters/gtk/toolkit/GtkStyle.h"

namespace norv {
namespace {

constexpr double bodyPoints = 13;

// Ratio of a text style to the body size; a style without a case gets 1. With a desktop font of 11
// points, title2 comes to 11 * 17 / 13, about 14.4 points. The body size is a double, which keeps
// these divisions from truncating.
double styleScale(TextStyle style) {
    switch (style) {
    case TextStyle::title2: return 17 / bodyPoints;
    case TextStyle::subheadline: return 11 / bodyPoints;
    case TextStyle::footnote: return 10 / bodyPoints;
    }
    return 1;
}

PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

}  // namespace

// The temporary string supplies the terminating NUL that a string_view may lack; GTK copies the
// text before it goes.
GtkLabelView::GtkLabelView(std::string_view text, bool wrapping)
    : GtkWidgetView<Label>(gtk_label_new(std::string(text).c_str())), wrapping_(wrapping) {
    gtk_label_set_line_wrap(label(), wrapping);
    gtk_label_set_xalign(label(), 0);
    if (wrapping) {
        gtk_label_set_line_wrap_mode(label(), PANGO_WRAP_WORD_CHAR);
        // A wrapping label asks for little width and takes what its container gives it.
        gtk_label_set_width_chars(label(), 1);
        gtk_label_set_max_width_chars(label(), 1);
    }
}

void GtkLabelView::setStringValue(std::string_view text) { gtk_label_set_text(label(), std::string(text).c_str()); }

std::string GtkLabelView::stringValue() const { return gtk_label_get_text(label()); }

// A text style wins over an explicit point size, and a size of zero or less falls back to the
// desktop's font size.
double GtkLabelView::pointSize(const Font& font) {
    if (font.textStyle) return GtkStyle::baseFontPoints() * styleScale(*font.textStyle);
    return font.pointSize > 0 ? font.pointSize : GtkStyle::baseFontPoints();
}

void GtkLabelView::setFont(const Font& font) {
    font_ = font;
    hasFont_ = true;
    applyAttributes();
}

void GtkLabelView::setTextColor(const Color& color) {
    color_ = color;
    hasColor_ = true;
    applyAttributes();
}

void GtkLabelView::applyAttributes() {
    PangoAttrList* attributes = pango_attr_list_new();
    // Only what has been set is added, so a label never given a font or colour keeps the theme's.
    if (hasFont_) {
        PangoFontDescription* description = pango_font_description_new();
        if (font_.monospaced) pango_font_description_set_family(description, "monospace");
        // Pango counts sizes in 1/1024 of a point, so 13 points becomes 13312.
        pango_font_description_set_size(description, static_cast<gint>(std::lround(pointSize(font_) * PANGO_SCALE)));
        pango_font_description_set_weight(description, pangoWeight(font_.weight));
        pango_attr_list_insert(attributes, pango_attr_font_desc_new(description));
        // The attribute made above holds a copy of the description, so this one is freed here; the
        // attribute itself now belongs to the list.
        pango_font_description_free(description);
    }
    if (hasColor_) {
        // Maps 0 to 1 onto Pango's 16-bit range: 0.5 gives 32768. Components are expected within
        // that range.
        const auto channel = [](double value) { return static_cast<guint16>(std::lround(value * 65535.0)); };
        pango_attr_list_insert(attributes,
                               pango_attr_foreground_new(channel(color_.red), channel(color_.green), channel(color_.blue)));
        // Pango's foreground attribute carries no opacity, so alpha needs one of its own.
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(color_.alpha)));
    }
    gtk_label_set_attributes(label(), attributes);
    // The label keeps its own reference to the list.
    pango_attr_list_unref(attributes);
}

void GtkLabelView::setAlignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::center:
        // Both settings are needed: justification lines up the lines of a multi-line text with
        // each other, while xalign moves the text as a block within the label's width.
        gtk_label_set_justify(label(), GTK_JUSTIFY_CENTER);
        gtk_label_set_xalign(label(), 0.5F);
        break;
    case TextAlignment::right:
        gtk_label_set_justify(label(), GTK_JUSTIFY_RIGHT);
        gtk_label_set_xalign(label(), 1);
        break;
    case TextAlignment::natural:
    case TextAlignment::left:
        gtk_label_set_justify(label(), GTK_JUSTIFY_LEFT);
        gtk_label_set_xalign(label(), 0);
        break;
    }
}

void GtkLabelView::setSelectable(bool selectable) {
    gtk_label_set_selectable(label(), selectable);
    // A selectable label takes the focus; the overlay's Return key belongs to its button.
    gtk_widget_set_can_focus(widget(), FALSE);
}

void GtkLabelView::setLineBreakMode(LineBreakMode mode) {
    // The wrap mode matters only to a label that wraps.
    if (!wrapping_) return;
    gtk_label_set_line_wrap_mode(label(), mode == LineBreakMode::byCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
}

}  // namespace norv
