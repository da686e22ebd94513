/*
 * Describes the About window as plain content, hands it to the window factory and keeps its
 * appearance in step with the desktop. Construction has two steps, because the callbacks
 * registered in `build` need weak references that exist only once a shared pointer owns the panel.
 * Button presses and Esc come back as action strings, which one handler turns into method calls.
 * The date line comes from the executable's modification time, formatted through ICU; if either
 * step fails, the window is built without it.
 */
#include "shell/AboutPanel.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace norv {
namespace {

TextRun titleRun(std::string_view text, bool italic) {
    return TextRun{std::string(text), 20, FontWeight::semibold, italic, TextColor::label};
}

StackItem label(std::vector<TextRun> runs, std::optional<double> spacingAfter = std::nullopt) {
    StackItem item;
    item.kind = StackItem::Kind::label;
    item.runs = std::move(runs);
    item.customSpacingAfter = spacingAfter;
    return item;
}

StackItem infoLine(std::string text) {
    return label({TextRun{std::move(text), 12, FontWeight::regular, false, TextColor::secondaryLabel}});
}

StackItem button(std::string_view title, std::string_view action, std::optional<double> spacingAfter) {
    StackItem item;
    item.kind = StackItem::Kind::button;
    item.buttonTitle = title;
    item.action = action;
    item.stackWidthInset = 48;
    item.customSpacingAfter = spacingAfter;
    return item;
}

// These strings tie each button to its branch in the handler made by `build`; an action that
// matches no branch there is dropped silently.
constexpr std::string_view helpAction = "writeForHelp";
constexpr std::string_view supportAction = "writeForSupport";

}  // namespace

// The private constructor rules out `make_shared`. Calling `build` from the constructor would
// leave `weak_from_this` empty, and no callback would ever reach the panel.
std::shared_ptr<AboutPanel> AboutPanel::create(Ports ports) {
    std::shared_ptr<AboutPanel> panel(new AboutPanel(std::move(ports)));
    panel->build();
    return panel;
}

// Reads through `ports_`, since the parameter has already been moved from. A missing key becomes
// "?", so the window can show "Version ? (?)", and `app` puts the same text into support messages.
AboutPanel::AboutPanel(Ports ports) : ports_(std::move(ports)) {
    version_ = ports_.mainBundle->infoString("CFBundleShortVersionString").value_or("?");
    build_ = ports_.mainBundle->infoString("CFBundleVersion").value_or("?");
}

void AboutPanel::build() {
    content_.windowTitle = "About NORV";
    content_.contentWidth = 280;
    content_.contentHeight = 360;
    content_.stackWidth = 280;
    content_.spacing = 2;
    content_.edgeInsets = EdgeInsets{32, 24, 24, 24};

    StackItem icon;
    icon.kind = StackItem::Kind::image;
    icon.imageName = "AppIcon";
    icon.imageWidth = 128;
    icon.imageHeight = 128;
    icon.customSpacingAfter = 10;
    content_.items.push_back(icon);

    // The space after the last information line leads to the buttons; without a date line the
    // version line is that last line.
    content_.items.push_back(label({titleRun("NORV ", false), titleRun("for", true), titleRun(" Mac", false)}, 6));
    content_.items.push_back(infoLine("Version " + version_ + " (" + build_ + ")"));
    if (auto date = programDateLine()) {
        content_.items.push_back(infoLine(*date));
    }
    // Has to run before the buttons are added, or `back()` would be a button instead of an
    // information line.
    content_.items.back().customSpacingAfter = 20;
    content_.items.push_back(button("Help", helpAction, 8));
    content_.items.push_back(button("Get support", supportAction, std::nullopt));

    // The panel owns the window and the theme observation, so their callbacks hold it weakly and
    // do not keep their own owner alive.
    std::weak_ptr<AboutPanel> weak = weak_from_this();
    window_ = ports_.windows->make(content_, [weak](std::string_view action) {
        // The locked pointer keeps the panel alive until the chosen action returns, even if its
        // other owners let go meanwhile.
        auto panel = weak.lock();
        if (!panel) return;
        if (action == helpAction) {
            panel->writeForHelp();
        } else if (action == supportAction) {
            panel->writeForSupport();
        } else if (action == AboutWindowFactory::cancelOperation) {
            panel->cancelOperation();
        }
    });
    // Reacts to later changes only. The first appearance is set by whoever shows the panel, as
    // `AppDelegate::showAbout` does.
    themeObservation_ = ports_.interfaceTheme->observeThemeChanges([weak] {
        if (auto panel = weak.lock()) panel->followSystemAppearance();
    });
}

std::optional<std::string> AboutPanel::programDateLine() const {
    const std::filesystem::path executable = ports_.mainBundle->executablePath();
    if (executable.empty()) return std::nullopt;
    std::error_code error;
    // The `error_code` overload reports an unreadable file without throwing, so a failure costs
    // only the date line.
    const auto written = std::filesystem::last_write_time(executable, error);
    if (error) return std::nullopt;
    // The file clock's epoch is left to the implementation; the conversion moves the time to the
    // system clock, which counts from 1970 as `formatProgramDate` expects.
    const auto system = std::chrono::file_clock::to_sys(written);
    const double seconds = std::chrono::duration<double>(system.time_since_epoch()).count();
    return formatProgramDate(seconds, ports_.localeIdentifier, ports_.timeZoneIdentifier);
}

// Asks ICU for the locale's best pattern for the wanted fields, then formats with it. For example,
// 0 seconds in en_US and UTC gives roughly "Jan 1, 1970, 12:00 AM". Any ICU failure gives no text.
std::optional<std::string> AboutPanel::formatProgramDate(double secondsSince1970, const std::string& localeIdentifier,
                                                         const std::string& timeZoneIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale =
        localeIdentifier.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeIdentifier.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::nullopt;
    // "j" is the locale's hour with its day-period marker where it uses a 12-hour clock; "a"
    // in the pattern it gives is the abbreviated marker.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMdjmm"), status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (!timeZoneIdentifier.empty()) {
        // The format takes ownership of the raw zone pointer. ICU answers an unknown identifier
        // with a zone that behaves like GMT, not with an error.
        format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneIdentifier)));
    }
    icu::UnicodeString text;
    // ICU dates are milliseconds since 1970, so 1.5 seconds is passed as 1500.
    format.format(secondsSince1970 * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

AppearanceName AboutPanel::currentAppearance() const {
    // An empty optional compares unequal to "Dark", so a missing setting falls to the light
    // appearance without a check of its own.
    return ports_.interfaceTheme->interfaceStyle() == std::optional<std::string>("Dark") ? AppearanceName::darkAqua
                                                                                         : AppearanceName::aqua;
}

void AboutPanel::followSystemAppearance() { window_->setAppearance(currentAppearance()); }

void AboutPanel::cancelOperation() { window_->close(); }

void AboutPanel::writeForHelp() { write("help", "Help"); }

void AboutPanel::writeForSupport() { write("support", "Get support"); }

}  // namespace norv
