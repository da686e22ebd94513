/*
 * Follows a request for help or support from the panel to its end: the mail compose service, a
 * mail application, or the panel's own form, whose text is posted as JSON to the environment's
 * origin. The rig's fakes stand in for dialogs, workspace, HTTP and the main queue, so a test
 * scripts the form's answer, lets the panel run, then answers the request by hand. Results reach
 * the user from the main queue, which is why many checks come in pairs, before and after
 * `runUntilIdle()`. The draft, the stored address and the installation identifier are the state
 * that lasts from one form to the next.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/DeploymentSettings.h"
#include "foundation/Uuid.h"
#include "platform/HttpError.h"
#include "shell/AboutPanelRig.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

const std::string support(DeploymentSettings::supportAddress);
// It has to stay below `support`: variables at namespace scope in one file are initialised in the
// order they are defined.
const std::string couldNotSend = "Could not send. Write to " + support + ".";

class SupportFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The address has a port and a path on purpose, so the tests can tell that posting keeps
        // the first and replaces the second.
        EnvironmentStore::setCurrent(*rig.defaults, AppEnvironment::custom(*Url::parse("http://127.0.0.1:8080/app/")));
        panel = rig.make();
    }

    // The form answers "Send" after typing these texts.
    void sendWith(std::string email, std::string message) {
        // The texts are captured by value because the responder runs later, when the parameters of
        // `sendWith` no longer exist. If the form does not allow sending, the answer is Cancel, so
        // a test that expects a request fails for want of one.
        rig.dialogs->responder = [email, message](FakeSupportDialogs::FormSession& form) {
            form.typeEmail(email);
            form.typeMessage(message);
            return form.canSend() ? ModalResponses::firstButton : ModalResponses::secondButton;
        };
    }
    std::shared_ptr<FakeHttpTask> lastPost() { return rig.http->lastTask(); }
    nlohmann::json postedBody() {
        const auto& body = *lastPost()->request().httpBody;
        return nlohmann::json::parse(std::string(body.begin(), body.end()));
    }

    AboutPanelRig rig;
    std::shared_ptr<AboutPanel> panel;
};

TEST_F(SupportFlow, TextsFromVersionsAndSystem) {
    struct Case {
        OperatingSystemVersion os;
        std::string text;
    };
    // The third number is dropped when it is zero while the second is kept: 14.0.0 reads "macOS
    // 14.0", but 15.0.1 keeps all three.
    for (const auto& c : {Case{{14, 0, 0}, "macOS 14.0"}, Case{{14, 5, 1}, "macOS 14.5.1"}, Case{{15, 0, 1}, "macOS 15.0.1"}}) {
        rig.systemInfo->setOperatingSystemVersion(c.os);
        EXPECT_EQ(panel->macOS(), c.text);
    }
    EXPECT_EQ(panel->app(), "NORV for Mac 1.2.3 (45)");
    // Spaces become %20 rather than plus signs, and the colon, parentheses and comma are escaped
    // too, while the dots in the version stay as they are.
    EXPECT_EQ(AboutPanel::mailto("NORV for Mac: help", "NORV for Mac 1.2.3 (45), macOS 14.5")->absoluteString(),
              "mailto:" + support + "?subject=NORV%20for%20Mac%3A%20help&body=NORV%20for%20Mac%201.2.3%20%2845%29%2C%20macOS%2014.5");
}

TEST_F(SupportFlow, ComposeServiceWhenTheMailHandlerIsAMailApplication) {
    rig.workspace->setDefaultApplication("mailto", "/usr/share/applications/mail.desktop");
    // The handler for mail links is absent from the applications that open https, and that is what
    // makes it count as a mail application.
    rig.workspace->setApplicationsForScheme("https", {"/usr/share/applications/browser.desktop"});
    rig.workspace->installApplication("com.apple.mail", "/Applications/Mail.app");
    EXPECT_TRUE(panel->mailLinksOpenAMailApp());

    panel->writeForHelp();
    const auto& service = *rig.sharing->service;
    EXPECT_EQ(service.recipients, std::vector<std::string>{support});
    EXPECT_EQ(service.subject, "NORV for Mac: help");
    EXPECT_EQ(service.performed, (std::vector<std::vector<std::string>>{{"NORV for Mac 1.2.3 (45), macOS 14.5"}}));
    EXPECT_TRUE(rig.workspace->openRequests().empty());
    EXPECT_TRUE(rig.dialogs->forms.empty());
}

TEST_F(SupportFlow, MailApplicationWhenTheHandlerAlsoOpensWebPagesOrTheServiceRefuses) {
    rig.workspace->installApplication("com.apple.mail", "/Applications/Mail.app");
    rig.workspace->setDefaultApplication("mailto", "/usr/share/applications/browser.desktop");
    // The same application now handles both schemes, so it is taken for a browser and the compose
    // service is passed over, although nothing says the service would refuse.
    rig.workspace->setApplicationsForScheme("https", {"/usr/share/applications/browser.desktop"});
    EXPECT_FALSE(panel->mailLinksOpenAMailApp());
    panel->writeForSupport();

    rig.workspace->setDefaultApplication("mailto", "/usr/share/applications/mail.desktop");
    // Here the handler is a mail application again, but the service declines, which must lead to
    // the same route as before. Two open requests in total prove that both calls took it.
    rig.sharing->service->canPerformAnswer = false;
    panel->writeForSupport();

    ASSERT_EQ(rig.workspace->openRequests().size(), 2u);
    const auto request = rig.workspace->openRequests()[0];
    EXPECT_EQ(request.application, "/Applications/Mail.app");
    EXPECT_EQ(request.urls, std::vector<Url>{*AboutPanel::mailto("NORV for Mac: support",
                                                                  "NORV for Mac 1.2.3 (45), macOS 14.5")});
    EXPECT_TRUE(rig.sharing->service->performed.empty());
    EXPECT_TRUE(rig.dialogs->forms.empty());
}

TEST_F(SupportFlow, MailApplicationThatFailsToOpenFallsBackToTheForm) {
    rig.workspace->installApplication("com.apple.mail", "/Applications/Mail.app");
    panel->writeForHelp();
    rig.workspace->finishOpen(PlatformError{"NSCocoaErrorDomain", 1, "it would not start"});
    EXPECT_EQ(rig.log->lines(), std::vector<std::string>{"[support] Apple Mail did not open: it would not start"});
    // The failure is logged at once, while the form waits for the main queue.
    EXPECT_TRUE(rig.dialogs->forms.empty());  // on the main queue
    rig.queue->runUntilIdle();
    ASSERT_EQ(rig.dialogs->forms.size(), 1u);
    EXPECT_EQ(rig.dialogs->forms[0].content.messageText, "Help");

    panel->writeForHelp();
    rig.workspace->finishOpen(PlatformError{"NSCocoaErrorDomain", 1, "again"});
    // The panel is released between the failure and the queued work. That work must not keep the
    // panel alive or use it afterwards, so the count of forms stays at one.
    panel.reset();
    rig.queue->runUntilIdle();  // the panel is gone: nothing is shown
    EXPECT_EQ(rig.dialogs->forms.size(), 1u);
}

TEST_F(SupportFlow, FormContentAndFocus) {
    panel->writeForSupport();
    ASSERT_EQ(rig.dialogs->forms.size(), 1u);
    SupportFormContent expected;
    expected.messageText = "Get support";
    expected.buttons = {"Send", "Cancel"};
    expected.appearance = AppearanceName::aqua;
    expected.containerWidth = 320;
    expected.spacing = 8;
    expected.email = "";
    expected.emailPlaceholder = "Your email";
    expected.emailSize = {320, 24};
    expected.message = "";
    expected.messageAccessibilityLabel = "Message";
    expected.messageSize = {320, 120};
    expected.note = "We read every message and reply to the email you give.";
    expected.noteMaxWidth = 320;
    expected.initialFocus = SupportFormContent::Focus::emailField;
    EXPECT_EQ(rig.dialogs->forms[0].content, expected);

    // With a stored address the form opens filled in and the focus moves on to the message. The
    // theme is changed as well, to show that the appearance is read anew for each form.
    rig.defaults->setString("norv.support.email", "me@example.org");
    rig.theme->setStyle("Dark");
    panel->writeForSupport();
    EXPECT_EQ(rig.dialogs->forms[1].content.email, "me@example.org");
    EXPECT_EQ(rig.dialogs->forms[1].content.initialFocus, SupportFormContent::Focus::messageBox);
    EXPECT_EQ(rig.dialogs->forms[1].content.appearance, AppearanceName::darkAqua);
}

TEST(SupportEmail, LooksLikeEmail) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"me@example.org", true},       {"  me@example.org\t", true}, {"a.b+c@mail.example.co", true},
        {"me@example", false},          {"me@@example.org", false},   {"m e@example.org", false},
        {"me@example.org.", false},     {"me@ex@ample.org", false},   {"", false},
        {"me@example.org\n", false},    {"@example.org", false},      {"me@.org", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutPanel::looksLikeEmail(c.text), c.accepted) << "\"" << c.text << "\"";
    }
}

TEST_F(SupportFlow, SendIsEnabledOnlyForAnAddressAndAMessage) {
    rig.dialogs->responder = [](FakeSupportDialogs::FormSession& form) {
        form.typeEmail("me@example.org");
        form.typeMessage(" \n\t ");
        form.typeMessage("Hello");
        form.typeEmail("me@example");
        return ModalResponses::secondButton;
    };
    panel->writeForHelp();
    // The first entry is the state on opening, and one follows for each of the four edits: address
    // alone, blank message, real message, broken address. Sending is possible only after the third
    // edit, and a message of pure whitespace does not count.
    EXPECT_EQ(rig.dialogs->forms[0].sendEnabled, (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(SupportFlow, CancelKeepsTheDraftForTheNextForm) {
    rig.dialogs->responder = [](FakeSupportDialogs::FormSession& form) {
        form.typeMessage("  half a thought\n");
        return ModalResponses::secondButton;
    };
    panel->writeForHelp();
    // The draft is kept exactly as typed, with its outer spaces and newline, and cancelling
    // neither posts anything nor stores an address.
    EXPECT_EQ(panel->draft(), "  half a thought\n");
    EXPECT_TRUE(rig.http->tasks().empty());
    EXPECT_FALSE(rig.defaults->string("norv.support.email"));
    // Without a responder nothing is typed into the second form, so the text found there can only
    // be the kept draft.
    rig.dialogs->responder = nullptr;
    panel->writeForHelp();
    EXPECT_EQ(rig.dialogs->forms[1].content.message, "  half a thought\n");
}

TEST_F(SupportFlow, SendPostsTheMessageAsJsonToTheEnvironmentsOrigin) {
    sendWith("  me@example.org\t", "  Line one \"quoted\"\n</script>\u00e9\n  ");
    panel->writeForHelp();
    ASSERT_EQ(rig.http->tasks().size(), 1u);
    auto task = lastPost();
    EXPECT_EQ(rig.http->sharedSession()->tasks().size(), 1u);  // the shared session
    const HttpRequest& request = task->request();
    EXPECT_TRUE(task->isResumed());
    // The host and port come from the environment, but its path "/app/" is replaced, not extended.
    EXPECT_EQ(request.url.absoluteString(), "http://127.0.0.1:8080/api/support");
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.value("Content-Type"), "application/json");
    EXPECT_EQ(request.timeoutInterval, Seconds(20));
    EXPECT_EQ(request.cachePolicy, HttpCachePolicy::reloadIgnoringLocalCacheData);

    const auto body = postedBody();
    const std::string installId = *rig.defaults->string("norv.support.installId");
    EXPECT_TRUE(Uuid::parse(installId).has_value());
    // Parsing the identifier and printing it again must give the same text, so it is stored in the
    // form that `uuidString()` writes.
    EXPECT_EQ(installId, Uuid::parse(installId)->uuidString());
    // Outer whitespace is trimmed from the message and the address, while the inner newline, the
    // quotes and the accented letter survive the trip through JSON.
    EXPECT_EQ(body, (nlohmann::json{{"message", "Line one \"quoted\"\n</script>\u00e9"},
                                     {"email", "me@example.org"},
                                     {"subject", "help"},
                                     {"app", "NORV for Mac 1.2.3 (45)"},
                                     {"os", "macOS 14.5"},
                                     {"installId", installId}}));
    EXPECT_EQ(rig.defaults->string("norv.support.email"), "me@example.org");
    // The request is still unanswered, so the draft remains, and untrimmed: a failed send would
    // give the user back what was typed.
    EXPECT_EQ(panel->draft(), "  Line one \"quoted\"\n</script>\u00e9\n  ");
}

TEST_F(SupportFlow, ReportTableAndLogLines) {
    struct Case {
        std::function<void(FakeHttpTask&)> answer;
        std::string logLine;
        std::string shown;
        bool draftKept;
    };
    const std::string url = "http://127.0.0.1:8080/api/support";
    const std::string tooSoon = "You sent a message in the last 12 hours. Reply to the email you got, or write to " +
                                support + ".";
    // Acceptance means 202 alone; even 200 is reported as not sent and keeps the draft. 429 has
    // its own text, and a transport error puts its description in the log where the status would
    // be.
    const Case cases[] = {
        {[](FakeHttpTask& t) { t.respond(429, ""); }, "[support] POST " + url + ": 429", tooSoon, true},
        {[](FakeHttpTask& t) { t.respond(500, "oops"); }, "[support] POST " + url + ": 500", couldNotSend, true},
        {[](FakeHttpTask& t) { t.respond(200, ""); }, "[support] POST " + url + ": 200", couldNotSend, true},
        {[](FakeHttpTask& t) { t.fail(HttpError::make(HttpError::timedOut, "The request timed out.")); },
         "[support] POST " + url + ": The request timed out.", couldNotSend, true},
        {[](FakeHttpTask& t) { t.respond(202, ""); }, "[support] POST " + url + ": 202", "Message sent.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        // The rig serves all the rows, so earlier log lines and messages are cleared to leave
        // exactly one of each to compare.
        rig.log->clear();
        rig.dialogs->messages.clear();
        sendWith("me@example.org", "Help me");
        panel->writeForSupport();
        c.answer(*lastPost());
        EXPECT_EQ(rig.log->lines(), std::vector<std::string>{c.logLine});
        EXPECT_TRUE(rig.dialogs->messages.empty());  // shown from the main queue
        rig.queue->runUntilIdle();
        EXPECT_EQ(rig.dialogs->messages, (std::vector<FakeSupportDialogs::Message>{{c.shown, AppearanceName::aqua}}));
        EXPECT_EQ(panel->draft().empty(), !c.draftKept);
        // The address is remembered whatever the outcome, unlike the draft, which an accepted
        // message clears.
        EXPECT_EQ(rig.defaults->string("norv.support.email"), "me@example.org");
    }
    // The same installation sends the same identifier every time.
    const std::string installId = postedBody()["installId"];
    for (const auto& task : rig.http->tasks()) {
        const auto& body = *task->request().httpBody;
        EXPECT_EQ(nlohmann::json::parse(std::string(body.begin(), body.end()))["installId"], installId);
    }
}

TEST_F(SupportFlow, AfterAcceptanceTheNextFormIsEmptyWithTheStoredAddress) {
    sendWith("me@example.org", "Thanks");
    panel->writeForHelp();
    lastPost()->respond(202, "");
    rig.queue->runUntilIdle();
    rig.dialogs->responder = nullptr;
    panel->writeForHelp();
    const auto& form = rig.dialogs->forms.back().content;
    EXPECT_EQ(form.message, "");
    EXPECT_EQ(form.email, "me@example.org");
    EXPECT_EQ(form.initialFocus, SupportFormContent::Focus::messageBox);
}

TEST_F(SupportFlow, WithoutAnEnvironmentUrlNothingIsSent) {
    // The environment changes after the panel was made, so the address must be read when sending.
    // The bundled environment has no URL to post to; the user is told straight away, without a
    // turn of the queue, and the draft is kept.
    EnvironmentStore::setCurrent(*rig.defaults, AppEnvironment::bundled());
    sendWith("me@example.org", "Hello");
    panel->writeForHelp();
    EXPECT_TRUE(rig.http->tasks().empty());
    EXPECT_EQ(rig.dialogs->messages, (std::vector<FakeSupportDialogs::Message>{{couldNotSend, AppearanceName::aqua}}));
    EXPECT_EQ(panel->draft(), "Hello");
}

TEST_F(SupportFlow, AnAnswerAfterThePanelIsGoneShowsNothing) {
    sendWith("me@example.org", "Hello");
    panel->writeForHelp();
    auto task = lastPost();
    panel.reset();
    task->respond(202, "");
    rig.queue->runUntilIdle();
    EXPECT_TRUE(rig.dialogs->messages.empty());
    // The answer is still logged although the panel is gone; only the message to the user is
    // dropped.
    EXPECT_EQ(rig.log->lines().size(), 1u);
}

TEST(SupportInstallId, MadeOnceAndKept) {
    InMemoryUserDefaults defaults;
    const std::string first = AboutPanel::installId(defaults);
    EXPECT_EQ(AboutPanel::installId(defaults), first);
    // A stored value is returned as it is, even one that is not a UUID, because replacing it would
    // make the installation look like a new one.
    defaults.setString("norv.support.installId", "KEPT");
    EXPECT_EQ(AboutPanel::installId(defaults), "KEPT");
}

}  // namespace
}  // namespace norv
