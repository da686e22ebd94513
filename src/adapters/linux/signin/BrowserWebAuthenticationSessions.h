// Web authentication sessions in the user's default browser. Identity providers refuse sign-in
// inside embedded web views, so the session opens its page through the workspace, and the
// provider's redirect to the callback scheme comes back the way the desktop delivers such URLs:
// the scheme's desktop entry (SchemeHandlerDesktopEntry) starts the program with the URL, and
// the running instance hands it to `deliverCallback`.
//
// One waiting session per scheme: a session started later for the same scheme takes its place.
// There is no sheet to close on this desktop: the browser's tab is the user's. `cancel` only
// stops waiting (a URL that arrives afterwards is dropped with a log line), and a user who
// abandons the page in the browser is not noticed; the attempt stays open until the page starts
// another one.
//
// Threading: main thread only. Completions run later, through the main queue.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WebAuthenticationSession.h"
#include "platform/Workspace.h"

namespace norv {

class BrowserWebAuthenticationSessions final : public WebAuthenticationSessions,
                                               public std::enable_shared_from_this<BrowserWebAuthenticationSessions> {
public:
    static std::shared_ptr<BrowserWebAuthenticationSessions> create(std::shared_ptr<Workspace> workspace,
                                                                    std::shared_ptr<MainQueue> mainQueue,
                                                                    std::shared_ptr<Log> log);

    std::shared_ptr<WebAuthenticationSession> makeSession(const Url& url, const std::string& callbackURLScheme,
                                                          WebAuthenticationSession::CompletionHandler completionHandler) override;

    // A URL the desktop handed to the program. Completes the session waiting for its scheme, if
    // any; a text that does not parse as a URL still ends that session, without a callback URL.
    // Returns whether a session took it.
    bool deliverCallback(std::string_view url);

    class Session;

private:
    BrowserWebAuthenticationSessions(std::shared_ptr<Workspace> workspace, std::shared_ptr<MainQueue> mainQueue,
                                     std::shared_ptr<Log> log);

    friend class Session;
    bool begin(const std::shared_ptr<Session>& session);
    void end(const Session& session);

    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<Log> log_;
    // Lower-cased scheme to the session waiting for it.
    std::map<std::string, std::weak_ptr<Session>, std::less<>> waiting_;
};

}  // namespace norv
