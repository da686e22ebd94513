/*
 * Answers the desktop's colour preference as an interface style and passes its changes to a
 * handler.
 */
#include "adapters/gtk/desktop/GtkInterfaceTheme.h"

#include "adapters/gtk/desktop/DesktopColorScheme.h"

namespace norv {
namespace {

// Owns the handle of one observation, released by `remove` or on destruction; removing twice does
// nothing more, as the handle is already empty.
class SchemeObservation final : public NotificationObservation {
public:
    explicit SchemeObservation(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    void remove() override { handle_.reset(); }

private:
    std::shared_ptr<void> handle_;
};

}  // namespace

std::optional<std::string> GtkInterfaceTheme::interfaceStyle() const {
    if (DesktopColorScheme::prefersDark()) return std::string("Dark");
    return std::nullopt;
}

std::unique_ptr<NotificationObservation> GtkInterfaceTheme::observeThemeChanges(std::function<void()> handler) {
    return std::make_unique<SchemeObservation>(DesktopColorScheme::observe(std::move(handler)));
}

}  // namespace norv
