/*
 * Drives the support form of the about panel through real GTK dialogs. The parameterised test
 * sends a filled-in form over HTTP to a loopback server that answers with a chosen status, then
 * checks the text shown, the draft, the request and the log line. The other test walks the form
 * through incomplete input and compares the hint, the tooltip and the Send button. Both do their
 * work inside the onShown callback, which has to be set before the panel opens the form, since it
 * also answers the dialog.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GtkSupportDialogs.h"
#include "adapters/gtk/toolkit/GLibMainQueue.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "foundation/DeploymentSettings.h"
#include "shell/AboutPanelRig.h"
#include "support/LoopbackHttpServer.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

const std::string support(DeploymentSettings::supportAddress);

// One server answer and what must follow from it. The draft is dropped only for 202; after 429 or
// 500 it stays, so the user's text is not lost.
struct Case {
    int status;
    std::string shown;
    bool draftKept;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) { *out << "status " << c.status; }

class SupportForm : public ::testing::TestWithParam<Case> {};

TEST_P(SupportForm, PostsToTheLoopbackServerAndShowsItsAnswer) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    const Case c = GetParam();
    // The handler holds c by reference; c is declared before the server and so outlives it.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(c.status, "");
    });

    AboutPanelRig rig;
    auto dialogs = std::make_shared<GtkSupportDialogs>();
    auto ports = rig.ports();
    ports.mainQueue = std::make_shared<GLibMainQueue>();
    ports.http = std::make_shared<CurlHttpSessionFactory>(rig.folder.path());
    ports.dialogs = dialogs;
    // The server's port is known only at run time, so the environment is set here, before the
    // panel sends anything.
    EnvironmentStore::setCurrent(*rig.defaults,
                                 AppEnvironment::custom(*Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/")));

    std::vector<std::string> shown;
    bool sendWasDisabled = false;
    // Runs for the form and again for the message that reports the answer; only the form has an
    // email field, so a null field marks the second dialog.
    dialogs->onShown = [&](GtkDialog* dialog) {
        if (GtkEntry* email = GtkSupportDialogs::emailField(dialog)) {
            settle();
            GtkWidget* send = gtk_dialog_get_widget_for_response(dialog, 1000);
            // Read while the fields are still untouched, and checked after the dialogs are done.
            sendWasDisabled = !gtk_widget_get_sensitive(send);
            // The blanks around the address must be gone from the request, while the quotes, line
            // break and tag in the message must arrive unchanged through the JSON.
            gtk_entry_set_text(email, "  me@example.org ");
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GtkSupportDialogs::messageBox(dialog)),
                                     "The tunnel \"drops\"\n</script>", -1);
            settle();
            EXPECT_TRUE(gtk_widget_get_sensitive(send));
            if (c.status == 202) screenshot(GTK_WIDGET(dialog), "support-form");
            gtk_dialog_response(dialog, 1000);
        } else {
            GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
            // The text is copied before the response, because the label belongs to the dialog.
            shown.emplace_back(gtk_label_get_text(GTK_LABEL(labels->data)));
            g_list_free(labels);
            gtk_dialog_response(dialog, 1000);
        }
    };

    auto panel = AboutPanel::create(ports);
    panel->writeForHelp();
    // The answer comes back through the GLib main loop, so the loop has to turn until the second
    // dialog has been recorded.
    ASSERT_TRUE(spinUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(sendWasDisabled);
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    // The two sides are opposites: for 202 draftKept is false, so the draft must be empty.
    EXPECT_EQ(panel->draft().empty(), !c.draftKept);

    const auto requests = server.requests();
    // Exactly one request, so a 429 or 500 must not lead to a second attempt.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/support");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["message"], "The tunnel \"drops\"\n</script>");
    EXPECT_EQ(body["email"], "me@example.org");
    EXPECT_EQ(body["subject"], "help");
    // Comparing the whole log also proves that neither the address nor the message of the user is
    // written to it.
    EXPECT_EQ(rig.log->lines(),
              std::vector<std::string>{"[support] POST http://127.0.0.1:" + std::to_string(server.port()) +
                                       "/api/support: " + std::to_string(c.status)});
}

// The labels of the form's parts, as shown.
std::vector<std::string> shownLabels(GtkWidget* root) {
    std::vector<std::string> found;
    // Labels that are not mapped are left out, so a hidden one cannot shift the positions the test
    // relies on.
    if (GTK_IS_LABEL(root) && gtk_widget_get_mapped(root)) found.emplace_back(gtk_label_get_text(GTK_LABEL(root)));
    if (GTK_IS_CONTAINER(root)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* node = children; node; node = node->next) {
            for (auto& label : shownLabels(GTK_WIDGET(node->data))) found.push_back(label);
        }
        g_list_free(children);
    }
    return found;
}

TEST(SupportFormHints, ShowsItsLabelsAndSaysWhySendIsNotAvailable) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    AboutPanelRig rig;
    auto dialogs = std::make_shared<GtkSupportDialogs>();
    auto ports = rig.ports();
    ports.mainQueue = std::make_shared<GLibMainQueue>();
    ports.dialogs = dialogs;
    // Stays false if the callback never runs or leaves early; a failed ASSERT in the lambda
    // returns from the lambda only.
    bool checked = false;
    dialogs->onShown = [&](GtkDialog* dialog) {
        GtkEntry* email = GtkSupportDialogs::emailField(dialog);
        if (!email) return;
        settle();
        const std::vector<std::string> labels = shownLabels(GtkSupportDialogs::container(dialog));
        ASSERT_GE(labels.size(), 2u);
        EXPECT_EQ(labels[0], "Your email");
        EXPECT_EQ(labels[1], "Message");
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), GTK_WIDGET(email));

        GtkWidget* send = gtk_dialog_get_widget_for_response(dialog, 1000);
        GtkTextBuffer* message = gtk_text_view_get_buffer(GtkSupportDialogs::messageBox(dialog));
        // An address without a dot after the @ counts as incomplete, and a message of blanks and
        // line breaks as empty. With both wrong, the hint names both; an empty hint means that
        // sending is possible.
        const struct {
            const char* email;
            const char* message;
            std::string_view hint;
        } steps[] = {
            {"", "", GtkSupportDialogs::needsBothHint},
            {"me@example", "", GtkSupportDialogs::needsBothHint},
            {"me@example.org", " \n", GtkSupportDialogs::needsMessageHint},
            {"me@example", "The tunnel drops", GtkSupportDialogs::needsEmailHint},
            {"me@example.org", "The tunnel drops", ""},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.email) + " / " + step.message);
            gtk_entry_set_text(email, step.email);
            gtk_text_buffer_set_text(message, step.message, -1);
            // Read right after the texts are set, without turning the loop, so the form has to
            // update its hint within the change itself.
            EXPECT_EQ(gtk_label_get_text(GtkSupportDialogs::sendHint(dialog)), step.hint);
            EXPECT_EQ(gtk_widget_get_sensitive(send), step.hint.empty());
            gchar* tip = gtk_widget_get_tooltip_text(send);
            // GTK returns null when there is no tooltip, which counts here as the empty hint.
            EXPECT_EQ(std::string(tip ? tip : ""), step.hint);
            g_free(tip);
            if (step.hint == GtkSupportDialogs::needsEmailHint) {
                settle();
                screenshot(GTK_WIDGET(dialog), "support-form-hint");
            }
        }
        checked = true;
        gtk_dialog_response(dialog, 1001);
    };
    auto panel = AboutPanel::create(ports);
    panel->writeForSupport();
    EXPECT_TRUE(checked);
}

// The last argument names the runs by status, such as Status429, so each status may appear only
// once in the list.
INSTANTIATE_TEST_SUITE_P(
    Answers, SupportForm,
    ::testing::Values(Case{202, "Message sent.", false},
                      Case{429, "You sent a message in the last 12 hours. Reply to the email you got, or write to " +
                                    support + ".",
                           true},
                      Case{500, "Could not send. Write to " + support + ".", true}),
    [](const auto& info) { return "Status" + std::to_string(info.param.status); });

}  // namespace
}  // namespace norv
