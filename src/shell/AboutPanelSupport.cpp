// The support flow of the About panel: the route choice, the in-app form and its POST.
#include <nlohmann/json.hpp>

#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/HttpError.h"
#include "shell/AboutPanel.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

std::string couldNotSendText() {
    return "Could not send. Write to " + std::string(DeploymentSettings::supportAddress) + ".";
}

// Only the mail routes use this longer subject, such as "NORV for Mac: help"; the POST sends the
// bare topic.
std::string subjectFor(std::string_view topic) { return "NORV for Mac: " + std::string(topic); }

}  // namespace

std::string AboutPanel::app() const { return "NORV for Mac " + version_ + " (" + build_ + ")"; }

std::string AboutPanel::macOS() const {
    const OperatingSystemVersion os = ports_.systemInfo->operatingSystemVersion();
    std::string text = "macOS " + std::to_string(os.major) + "." + std::to_string(os.minor);
    // A zero patch is left out: 14.5.0 reads "macOS 14.5", while 14.5.1 reads "macOS 14.5.1".
    if (os.patch > 0) text += "." + std::to_string(os.patch);
    return text;
}

// Gives nothing when the components do not form a URL; `write` then falls through to the in-app
// form.
std::optional<Url> AboutPanel::mailto(std::string_view subject, std::string_view body) {
    UrlComponents components;
    components.scheme = "mailto";
    components.path = DeploymentSettings::supportAddress;
    components.queryItems = {QueryItem{"subject", std::string(subject)}, QueryItem{"body", std::string(body)}};
    return components.url();
}

// Decides by comparison: if the application that opens mailto links is also among those that open
// the web site, it is a browser and the answer is false. No handler, or an address that does not
// parse, also gives false, which sends `write` on to its next route.
bool AboutPanel::mailLinksOpenAMailApp() const {
    const auto mailto = Url::parse("mailto:");
    const auto webSite = Url::parse(DeploymentSettings::webSite);
    if (!mailto || !webSite) return false;
    const auto handler = ports_.workspace->urlForApplicationToOpen(*mailto);
    if (!handler) return false;
    for (const auto& browser : ports_.workspace->urlsForApplicationsToOpen(*webSite)) {
        if (browser == *handler) return false;
    }
    return true;
}

// Tries three routes in order and returns as soon as one has been started, so a later route is
// only a fallback. The topic ends up in the subject, while the title is used only as the heading
// of the in-app form.
void AboutPanel::write(std::string_view topic, std::string_view title) {
    const std::string subject = subjectFor(topic);
    const std::string body = app() + ", " + macOS();

    // The sharing port may be null, and the service may be missing or decline. `canPerform` is
    // asked about the same item that `perform` receives; each refusal leads on to the system mail
    // application.
    if (mailLinksOpenAMailApp() && ports_.sharingServices) {
        if (auto service = ports_.sharingServices->composeEmail(); service && service->canPerform({body})) {
            service->setRecipients({std::string(DeploymentSettings::supportAddress)});
            service->setSubject(subject);
            service->perform({body});
            return;
        }
    }

    if (auto mail = ports_.workspace->urlForApplication(mailBundleIdentifier)) {
        if (auto url = mailto(subject, body)) {
            // The completion can run after this call has returned and off the main thread. It
            // therefore owns the log and the queue and copies both string views, whose characters
            // may be gone by then.
            std::weak_ptr<AboutPanel> weak = weak_from_this();
            auto log = ports_.log;
            auto queue = ports_.mainQueue;
            ports_.workspace->open({*url}, *mail, OpenConfiguration{},
                                   [weak, log, queue, topic = std::string(topic),
                                    title = std::string(title)](std::optional<PlatformError> error) {
                                       if (!error) return;
                                       log->line("[support] Apple Mail did not open: " + error->localizedDescription);
                                       // The form is user interface, so the fallback moves to the
                                       // main queue, and the panel is locked only there. If it no
                                       // longer exists, the log line is all that remains.
                                       queue->async([weak, topic, title] {
                                           if (auto panel = weak.lock()) panel->askForMessage(topic, title);
                                       });
                                   });
            return;
        }
    }

    askForMessage(topic, title);
}

bool AboutPanel::looksLikeEmail(std::string_view text) {
    const std::string trimmed = Text::trimmingWhitespace(text);
    return Text::matchesWhole("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$", trimmed).value_or(false);
}

// Shows the form filled with the saved address and the kept draft, waits for its outcome, and
// posts only when the first button, "Send", ended it. Focus starts on the message if an address is
// already known.
void AboutPanel::askForMessage(std::string_view topic, std::string_view title) {
    SupportFormContent form;
    form.messageText = title;
    form.buttons = {"Send", "Cancel"};
    form.appearance = window_->appearance().value_or(currentAppearance());
    form.containerWidth = 320;
    form.spacing = 8;
    form.email = ports_.standardDefaults->string(emailKey).value_or("");
    form.emailPlaceholder = "Your email";
    form.emailSize = Size{320, 24};
    form.message = draft_;
    form.messageAccessibilityLabel = "Message";
    form.messageSize = Size{320, 120};
    form.note = "We read every message and reply to the email you give.";
    form.noteMaxWidth = 320;
    form.initialFocus = form.email.empty() ? SupportFormContent::Focus::emailField
                                           : SupportFormContent::Focus::messageBox;

    // The check handed to the dialog accepts the fields only when the address looks valid and the
    // message holds more than whitespace and newlines.
    const SupportFormOutcome outcome =
        ports_.dialogs->runForm(form, [](const std::string& email, const std::string& message) {
            return looksLikeEmail(email) && !Text::trimmingWhitespaceAndNewlines(message).empty();
        });
    // Stored before the response is examined, so a cancelled form keeps its text for the next
    // time. The draft is emptied only by a 202 in `report`.
    draft_ = outcome.message;
    if (outcome.response != ModalResponses::firstButton) return;

    const std::string email = Text::trimmingWhitespace(outcome.email);
    ports_.standardDefaults->setString(emailKey, email);
    post(Text::trimmingWhitespaceAndNewlines(draft_), email, std::string(topic));
}

// Made on first use and then read back, so every message from the same defaults carries the same
// identifier.
std::string AboutPanel::installId(UserDefaults& standardDefaults) {
    if (auto stored = standardDefaults.string(installIdKey)) return *stored;
    const std::string made = Uuid::random().uuidString();
    standardDefaults.setString(installIdKey, made);
    return made;
}

// Sends the message as JSON to the environment currently stored in the defaults. Without a usable
// URL it reports the failure at once and sends nothing; otherwise the result reaches `report`
// later, through the main queue.
void AboutPanel::post(const std::string& message, const std::string& email, const std::string& topic) {
    std::optional<Url> url;
    if (auto base = EnvironmentStore::current(*ports_.standardDefaults).url()) {
        url = base->resolving("/api/support");
    }
    if (!url) {
        report(std::nullopt);
        return;
    }

    // Every member is text the user typed or text of ours; the encoder escapes all of it.
    nlohmann::json body = nlohmann::json::object();
    body["message"] = message;
    body["email"] = email;
    body["subject"] = topic;
    body["app"] = app();
    body["os"] = macOS();
    body["installId"] = installId(*ports_.standardDefaults);
    const std::string encoded = json::serialize(body);

    HttpRequest request(*url);
    request.httpMethod = "POST";
    // The value comes first and the header field second.
    request.setValue("application/json", "Content-Type");
    request.timeoutInterval = Seconds(20);
    request.cachePolicy = HttpCachePolicy::reloadIgnoringLocalCacheData;
    request.httpBody = Bytes(encoded.begin(), encoded.end());

    std::weak_ptr<AboutPanel> weak = weak_from_this();
    auto log = ports_.log;
    auto queue = ports_.mainQueue;
    const std::string absolute = url->absoluteString();
    auto task = ports_.http->shared()->dataTask(
        request, [weak, log, queue, absolute](Expected<HttpDataResponse, PlatformError> result) {
            // Stays empty both for a transport error and for a response without a positive status
            // code. The log line tells the two apart; `report` treats them alike.
            std::optional<int> status;
            std::string outcome = "no answer";
            if (result.has_value()) {
                if (result->response.statusCode > 0) {
                    status = result->response.statusCode;
                    outcome = std::to_string(*status);
                }
            } else {
                outcome = result.error().localizedDescription;
            }
            // Written before the panel is looked up, so the result is logged even when the panel
            // is gone.
            log->line("[support] POST " + absolute + ": " + outcome);
            queue->async([weak, status] {
                if (auto panel = weak.lock()) panel->report(status);
            });
        });
    task->resume();
}

// An empty status equals neither number and falls to the general failure text. Only 202 counts as
// sent: even a 200 would show the failure text and keep the draft.
void AboutPanel::report(std::optional<int> status) {
    std::string text;
    if (status == 202) {
        draft_.clear();
        text = "Message sent.";
    } else if (status == 429) {
        text = "You sent a message in the last 12 hours. Reply to the email you got, or write to " +
               std::string(DeploymentSettings::supportAddress) + ".";
    } else {
        text = couldNotSendText();
    }
    ports_.dialogs->runMessage(text, window_->appearance().value_or(currentAppearance()));
}

}  // namespace norv
