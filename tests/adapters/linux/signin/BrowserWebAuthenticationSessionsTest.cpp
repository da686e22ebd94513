// Sessions in the default browser: the page opens through the workspace, and the URL the desktop
// hands back completes the session waiting for its scheme, once, later.
#include <gtest/gtest.h>

#include <fstream>

#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"
#include "adapters/linux/signin/SchemeHandlerDesktopEntry.h"
#include "support/CapturingLog.h"
#include "support/FakeWorkspace.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

// Checks sign-in sessions that run in the default browser, and the desktop entry that routes a
// callback scheme back to the program. A session made by make() waits for its scheme once start()
// has opened the page; deliverCallback() matches an incoming URL to it and queues the completion,
// which the fixture records when the manual queue is run. The desktop entry tests compare
// generated text exactly and then install it into temporary data and config folders.
struct Completion {
    std::optional<std::string> url;
    std::optional<PlatformError> error;
};

class BrowserWebAuthenticationSessionsTest : public ::testing::Test {
protected:
    std::shared_ptr<WebAuthenticationSession> make(const std::string& scheme, const std::string& url = "https://idp.example/auth?x=1") {
        // The callback URL is flattened to a string, so a test can tell "no URL" from a URL and
        // compare its exact spelling.
        return sessions->makeSession(*Url::parse(url), scheme, [this](std::optional<Url> callback, std::optional<PlatformError> error) {
            completions.push_back({callback ? std::optional(callback->absoluteString()) : std::nullopt, error});
        });
    }

    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<BrowserWebAuthenticationSessions> sessions = BrowserWebAuthenticationSessions::create(workspace, queue, log);
    std::vector<Completion> completions;
};

TEST_F(BrowserWebAuthenticationSessionsTest, OpensThePageAndCompletesWithTheCallbackOnceAndLater) {
    auto session = make("com.example.App");
    ASSERT_TRUE(session->start());
    // A started session refuses a second start and opens no second page, as the count of one below
    // shows.
    EXPECT_FALSE(session->start());
    ASSERT_EQ(workspace->openedURLs().size(), 1u);
    EXPECT_EQ(workspace->openedURLs()[0].absoluteString(), "https://idp.example/auth?x=1");

    // Schemes match without regard to case: the session was made for "com.example.App". The true
    // result means only that a session took the URL; its completion still waits in the queue.
    EXPECT_TRUE(sessions->deliverCallback("COM.example.app:/oauth2redirect?code=c&state=s"));
    EXPECT_TRUE(completions.empty());
    queue->runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].url, "COM.example.app:/oauth2redirect?code=c&state=s");
    EXPECT_FALSE(completions[0].error);

    // Nobody waits any more: the next one is dropped, and its code stays out of the log.
    EXPECT_FALSE(sessions->deliverCallback("com.example.app:/oauth2redirect?code=secret"));
    queue->runUntilIdle();
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(log->lines(), std::vector<std::string>{
                                "[auth] dropped a sign-in callback for scheme 'com.example.app': no sign-in is waiting for it"});
    // What stands before the colon holds a newline and is no valid scheme, so the log shows '?'
    // and the text cannot begin a log line of its own.
    EXPECT_FALSE(sessions->deliverCallback("\nforged line:x"));
    EXPECT_EQ(log->lines().back(), "[auth] dropped a sign-in callback for scheme '?': no sign-in is waiting for it");
}

TEST_F(BrowserWebAuthenticationSessionsTest, CancelStopsWaitingAndAMalformedURLStillEndsTheSession) {
    auto cancelled = make("scheme.a");
    ASSERT_TRUE(cancelled->start());
    cancelled->cancel();
    cancelled->cancel();
    // Cancelling unhooks the session at once, and a repeated cancel does nothing more. The single
    // completion counted further down belongs to scheme.b, so cancelling reports nothing.
    EXPECT_FALSE(sessions->deliverCallback("scheme.a:/cb?code=c"));

    auto session = make("scheme.b");
    ASSERT_TRUE(session->start());
    // The space and the "%zz" escape keep this from parsing as a URL, yet the scheme in front
    // still finds its session. The completion then carries neither URL nor error, and the sign-in
    // does not hang.
    EXPECT_TRUE(sessions->deliverCallback("scheme.b:/cb?bad escape=%zz"));
    queue->runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].url);
    EXPECT_FALSE(completions[0].error);

    // A later session for the same scheme takes the place of the earlier one.
    auto first = make("scheme.c");
    auto second = make("scheme.c");
    ASSERT_TRUE(first->start());
    ASSERT_TRUE(second->start());
    first->cancel();  // does not unhook the second
    // One session waits per scheme, the one started last. If cancel() removed the entry by scheme
    // alone, the first session would have taken the second's place away and this would be false.
    EXPECT_TRUE(sessions->deliverCallback("scheme.c:/cb"));
}

TEST_F(BrowserWebAuthenticationSessionsTest, DoesNotStartWithoutABrowserOrForAPageThatIsNotOnTheWeb) {
    workspace->setOpensURLs(false);
    auto session = make("scheme.a");
    EXPECT_FALSE(session->start());
    // A start that fails because the browser did not open must not leave the session waiting for
    // its scheme.
    EXPECT_FALSE(sessions->deliverCallback("scheme.a:/cb"));
    workspace->setOpensURLs(true);
    EXPECT_FALSE(make("scheme.a", "file:///etc/passwd")->start());
    EXPECT_FALSE(make("", "https://idp.example/")->start());
    // The one recorded address comes from the first attempt: the file URL and the empty scheme are
    // refused before the workspace is asked.
    EXPECT_EQ(workspace->openedURLs().size(), 1u);
}

TEST(SchemeHandlerDesktopEntryTest, EntryQuotesTheExecutableAndNamesTheScheme) {
    // The scheme is lowercased for the file name, so different spellings of one scheme share one
    // entry.
    EXPECT_EQ(SchemeHandlerDesktopEntry::fileName("Com.Example.App"), "norv-com.example.app.desktop");
    EXPECT_EQ(SchemeHandlerDesktopEntry::text("/opt/My Apps/NORV.app/Contents/MacOS/NORV", "com.example.app"),
              "[Desktop Entry]\nType=Application\nName=NORV\nComment=Completes sign-in to NORV\n"
              "Exec=\"/opt/My Apps/NORV.app/Contents/MacOS/NORV\" %u\nNoDisplay=true\nTerminal=false\n"
              "MimeType=x-scheme-handler/com.example.app;\n");
    // Two layers of escaping meet here. Quoting the argument puts a backslash before a quote,
    // dollar or backslash, and the entry's string rules then double each backslash: a quote ends
    // up behind two, and one backslash becomes four. A percent sign is doubled because a single
    // one would start a field code such as %u.
    EXPECT_EQ(SchemeHandlerDesktopEntry::text("/a\"b$c%d\\e", "s"),
              "[Desktop Entry]\nType=Application\nName=NORV\nComment=Completes sign-in to NORV\n"
              "Exec=\"/a\\\\\"b\\\\$c%%d\\\\\\\\e\" %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/s;\n");
}

TEST(SchemeHandlerDesktopEntryTest, DefaultHandlerIsSetKeepingTheRestOfMimeapps) {
    // In order: an empty file; no defaults section, so one is appended after a blank line; a
    // section followed by another, where the line goes before the separating blank line; an old
    // handler, replaced in place; and the same key under another section, which is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/s=norv-s.desktop\n"},
        {"[Added Associations]\ntext/plain=a.desktop\n",
         "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\nx-scheme-handler/s=norv-s.desktop\n"},
        {"[Default Applications]\ntext/html=b.desktop\n\n[Removed Associations]\nx=y\n",
         "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/s=norv-s.desktop\n\n[Removed Associations]\nx=y\n"},
        {"[Default Applications]\nx-scheme-handler/s=old.desktop\ntext/html=b.desktop\n",
         "[Default Applications]\nx-scheme-handler/s=norv-s.desktop\ntext/html=b.desktop\n"},
        {"[Removed Associations]\nx-scheme-handler/s=old.desktop\n[Default Applications]\n",
         "[Removed Associations]\nx-scheme-handler/s=old.desktop\n[Default Applications]\nx-scheme-handler/s=norv-s.desktop\n"},
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(SchemeHandlerDesktopEntry::withDefaultHandler(before, "s", "norv-s.desktop"), after) << before;
    }
}

TEST(SchemeHandlerDesktopEntryTest, InstallWritesBothFilesAndRefusesWhatIsNoScheme) {
    TemporaryFolder folder;
    const auto data = folder.path() / "data";
    const auto config = folder.path() / "config";
    std::filesystem::create_directories(config);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // install() reads it.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
    // An empty optional means success. The data folder does not exist yet, so install() has to
    // create it along with "applications".
    EXPECT_EQ(SchemeHandlerDesktopEntry::install("/x/NORV", "com.example.app", data, config), std::nullopt);
    std::ifstream entry(data / "applications" / "norv-com.example.app.desktop");
    std::stringstream entryText;
    entryText << entry.rdbuf();
    EXPECT_EQ(entryText.str(), SchemeHandlerDesktopEntry::text("/x/NORV", "com.example.app"));
    std::stringstream mimeapps;
    mimeapps << std::ifstream(config / "mimeapps.list").rdbuf();
    EXPECT_EQ(mimeapps.str(),
              "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/com.example.app=norv-com.example.app.desktop\n");

    // The scheme becomes part of a file name and of lines in both files, so a slash, a space or a
    // newline must be refused, as must an empty scheme or one that starts with a digit.
    for (const char* bad : {"", "1abc", "a b", "a/../../x", "a\nb"}) {
        EXPECT_TRUE(SchemeHandlerDesktopEntry::install("/x/NORV", bad, data, config)) << bad;
    }
    // Only the entry from the successful install is there: the refused schemes added no file to
    // this folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "applications"), {}), 1);
}

}  // namespace
}  // namespace norv
