// The About panel's window: a small titled panel holding one vertical stack of an image, labels
// and push buttons, described as a plain value that the UI adapter lays out. Buttons and the Esc
// key send their action names to the handler given at creation.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Appearance.h"
#include "platform/Label.h"

namespace norv {

enum class TextColor { label, secondaryLabel };

// A piece of a label's text in one font: the system font of `fontSize` points.
struct TextRun {
    std::string text;
    double fontSize = 13;
    FontWeight weight = FontWeight::regular;
    bool italic = false;
    TextColor color = TextColor::label;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct StackItem {
    enum class Kind { image, label, button };

    Kind kind = Kind::label;
    // image: an image of the application's resources by name, else the application's icon,
    // scaled proportionally into width x height.
    std::string imageName;
    double imageWidth = 0;
    double imageHeight = 0;
    // label: one line of runs.
    std::vector<TextRun> runs;
    // button: a large push button `stackWidthInset` points narrower than the stack.
    std::string buttonTitle;
    std::string action;
    double stackWidthInset = 0;
    // The space after this item; none: the stack's spacing.
    std::optional<double> customSpacingAfter;

    friend bool operator==(const StackItem&, const StackItem&) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct AboutWindowContent {
    std::string windowTitle;
    double contentWidth = 0;   // the first content rectangle; the stack's fitting size then wins
    double contentHeight = 0;
    // Style: titled and closable with the content under a transparent, hidden title; never
    // resizable or minimisable; kept (not released) when closed; not hidden on deactivation.
    bool titleHidden = true;
    bool titlebarTransparent = true;
    bool movableByWindowBackground = true;
    // The stack: items centred horizontally.
    double stackWidth = 0;
    double spacing = 0;
    EdgeInsets edgeInsets;
    std::vector<StackItem> items;

    friend bool operator==(const AboutWindowContent&, const AboutWindowContent&) = default;
};

class AboutWindow {
public:
    virtual ~AboutWindow() = default;
    virtual void setAppearance(AppearanceName appearance) = 0;
    virtual std::optional<AppearanceName> appearance() const = 0;
    // Makes it the key window and brings it to the front.
    virtual void makeKeyAndOrderFront() = 0;
    // The window itself takes the keyboard focus, so that no control has it.
    virtual void makeWindowFirstResponder() = 0;
    // Hides it; it stays as it is (position included) for the next showing.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
};

class AboutWindowFactory {
public:
    // The action of the Esc key (the standard cancel action).
    static constexpr std::string_view cancelOperation = "cancelOperation:";
    using ActionHandler = std::function<void(std::string_view action)>;

    virtual ~AboutWindowFactory() = default;
    // Lays out the content, sizes the window to the stack's fitting size and centres it on the
    // screen; the window is not shown yet.
    virtual std::shared_ptr<AboutWindow> make(const AboutWindowContent& content, ActionHandler onAction) = 0;
};

}  // namespace norv
