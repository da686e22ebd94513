// The custom-URL sheet.
#include "foundation/Text.h"
#include "shell/WebViewController.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

constexpr std::string_view customURLTitle = "Custom URL";
constexpr std::string_view customURLInformation = "Release builds load https only.";
constexpr std::string_view loadButton = "Load";
constexpr std::string_view cancelButton = "Cancel";
constexpr std::string_view notAURLTitle = "Not a URL";
constexpr std::string_view notAURLInformation = "Enter a full http(s):// URL, e.g. http://localhost:8080/";
constexpr AlertSize fieldSize{360, 24};

}  // namespace

std::optional<Url> WebViewController::acceptedCustomURL(std::string_view text) {
    std::optional<Url> url = Url::parse(Text::trimmingWhitespaceAndNewlines(text));
    if (!url || !url->scheme() || !url->host()) return std::nullopt;
    const std::string scheme = Text::lowercased(*url->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url;
}

// Tries the custom URL in use, then the stored one, then the built-in default. Stored text that no
// longer parses falls through to the default, so the field starts with a URL in every case.
std::string WebViewController::proposedCustomURL() const {
    if (environment_.kind() == AppEnvironment::Case::custom) {
        if (auto url = environment_.url()) return url->absoluteString();
    }
    if (auto stored = standardDefaults()->string(EnvironmentStore::customURLKey)) {
        if (auto url = Url::parse(*stored)) return url->absoluteString();
    }
    return std::string(defaultCustomURL);
}

void WebViewController::promptCustomURL() {
    std::shared_ptr<Window> window = view_ ? view_->window() : nullptr;
    if (!window) return;
    auto alert = ports_.alerts->makeAlert();
    alert->setMessageText(customURLTitle);
    alert->setInformativeText(customURLInformation);
    auto field = alert->setTextFieldAccessory(fieldSize, proposedCustomURL(), true);
    alert->addButton(loadButton);
    alert->addButton(cancelButton);
    // The sheet's callback holds the controller and the window weakly, so a waiting sheet keeps
    // neither alive. It owns the field, whose text is read only once the first button, Load, is
    // chosen.
    std::weak_ptr<WebViewController> weak = weak_from_this();
    std::weak_ptr<Window> weakWindow = window;
    alert->beginSheet(window, [weak, field, weakWindow](ModalResponse response) {
        auto self = weak.lock();
        if (!self || response != ModalResponses::firstButton) return;
        self->customURLLoad(field->stringValue(), weakWindow.lock());
    });
}

// Refused text leaves the environment and the stored choice as they were. The window may be null
// if it went away while the sheet was up: an accepted URL still loads, and only the alert is
// skipped.
void WebViewController::customURLLoad(const std::string& text, const std::shared_ptr<Window>& window) {
    if (std::optional<Url> url = acceptedCustomURL(text)) {
        // load() takes no URL, so the new environment has to be in place before it is called.
        environment_ = AppEnvironment::custom(*url);
        EnvironmentStore::setCurrent(*standardDefaults(), environment_);
        load();
        return;
    }
    if (!window) return;
    auto alert = ports_.alerts->makeAlert();
    alert->setMessageText(notAURLTitle);
    alert->setInformativeText(notAURLInformation);
    alert->beginSheet(window, nullptr);
}

}  // namespace norv
