// The guarded fetch: which requests go out, how they are built, and the answers the page gets.
#include <thread>

#include "platform/HttpError.h"
#include "web/WebBridgeFixture.h"

namespace norv {
namespace {

using Lines = std::vector<std::string>;

// The constructor gets the start-up traffic out of the way, so each test sees only what its own
// requests cause. A test sends a payload through fetch(), plays the server on the task the fake
// HTTP client recorded, and then reads what reached the page with answers().
class GuardedFetchTest : public WebBridgeFixture {
protected:
    GuardedFetchTest() {
        ready();
        // ready() can bring out scripts and log lines of its own; left in place, they would be
        // counted as answers or break the exact log comparisons below.
        takeScripts();
        rig.log->clear();
    }

    void fetch(nlohmann::json payload) { native("fetch", std::move(payload)); }
    // The id and url are written last, so they replace entries of the same name in extra. A test
    // that needs another id has to change the returned object.
    nlohmann::json request(const std::string& url, nlohmann::json extra = nlohmann::json::object()) {
        extra["id"] = "r1";
        extra["url"] = url;
        return extra;
    }
    // The page's answers so far, once the main queue has run.
    std::vector<nlohmann::json> answers() {
        // Completions are only queued until this runs, and takeScripts() then empties the list, so
        // a second call returns just the answers that came after the first.
        rig.queue->runUntilIdle();
        std::vector<nlohmann::json> found;
        for (const std::string& script : takeScripts()) found.push_back(argumentOf(script, "onFetch"));
        return found;
    }
    std::string apiUrl(const std::string& path = "/v1/me") const { return "https://" + apiHost + path; }
};

TEST_F(GuardedFetchTest, BuildsTheRequestFromThePayload) {
    // The lower-case method must go out as POST, and 5000 ms must become 5 seconds.
    fetch(request(apiUrl(), {{"method", "post"},
                             {"headers", {{"Authorization", "Bearer t"}, {"X-Trace", "1"}}},
                             {"body", "{\"a\":\"\xC3\xA9\"}"},
                             {"timeoutMs", 5000}}));
    ASSERT_EQ(http->sessionsMade(), 1u);
    const auto session = http->sessions().front();
    const auto task = http->lastTask();
    ASSERT_TRUE(task && session);
    EXPECT_TRUE(task->isResumed());
    const HttpRequest& sent = task->request();
    EXPECT_EQ(sent.url.absoluteString(), apiUrl());
    EXPECT_EQ(sent.httpMethod, "POST");
    // The comparison depends on order. It holds because nlohmann::json keeps object keys sorted,
    // which puts Authorization before X-Trace.
    EXPECT_EQ(sent.allHTTPHeaderFields,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer t"}, {"X-Trace", "1"}}));
    EXPECT_EQ(sent.httpBody, Bytes(asBytes("{\"a\":\"\xC3\xA9\"}").begin(), asBytes("{\"a\":\"\xC3\xA9\"}").end()));
    EXPECT_EQ(sent.cachePolicy, HttpCachePolicy::reloadIgnoringLocalCacheData);
    EXPECT_EQ(sent.timeoutInterval, Seconds(5));
    // The limit is set on the session as well as on the request. The session is the request's own,
    // so neither this value nor its later invalidation touches other traffic.
    EXPECT_EQ(session->configuration().timeoutIntervalForRequest, Seconds(5));
    EXPECT_FALSE(session->isShared());
}

TEST_F(GuardedFetchTest, IllTypedOptionalPartsFallBackToTheirDefaults) {
    // One bad header value discards the whole set: B is a number, so the well-formed A is not sent
    // either. The body must be a string; an object is dropped, not serialized.
    const nlohmann::json variants[] = {
        {{"method", 1}, {"timeoutMs", "5000"}, {"headers", {{"A", "1"}, {"B", 2}}}, {"body", {{"k", "v"}}}},
        {{"headers", "A: 1"}, {"body", nullptr}},
        nlohmann::json::object(),
    };
    for (const nlohmann::json& extra : variants) {
        SCOPED_TRACE(extra.dump());
        fetch(request(apiUrl(), extra));
        const HttpRequest& sent = http->lastTask()->request();
        EXPECT_EQ(sent.httpMethod, "GET");
        // Without a usable timeoutMs the limit is 12 seconds. The string "5000" is not converted,
        // or this would be 5.
        EXPECT_EQ(sent.timeoutInterval, Seconds(12));
        EXPECT_TRUE(sent.allHTTPHeaderFields.empty());
        EXPECT_EQ(sent.httpBody, std::nullopt);
    }
    EXPECT_EQ(http->sessionsMade(), 3u);  // one session per request
}

TEST_F(GuardedFetchTest, ReachesOnlyTheAllowedHosts) {
    const std::pair<std::string, bool> cases[] = {
        {"https://" + apiHost + ":8443/v1", true},
        {"https://" + upper(productionHost) + "/", true},
        {"https://" + stagingHost + "/", true},
        {"http://localhost:3000/api", true},
        {"http://127.0.0.1/", true},
        {"https://pr-12." + stagingDomain + "/", true},
        {"https://a.b." + upper(stagingDomain) + "/", true},
        {"https://" + stagingDomain + "/", false},
        {"https://x" + stagingDomain + "/", false},
        {"https://" + webDomain + "/", false},
        {"https://status." + webDomain + "/", false},
        {"https://evil.example/", false},
        {"https://" + apiHost + ".evil.example/", false},
        {"http://[::1]/", false},
    };
    for (const auto& [url, allowed] : cases) {
        SCOPED_TRACE(url);
        // Sessions add up over the loop, so each case is measured against the count just before
        // it.
        const std::size_t before = http->sessionsMade();
        fetch(request(url));
        EXPECT_EQ(http->sessionsMade(), before + (allowed ? 1 : 0));
        const std::vector<nlohmann::json> answered = answers();
        if (allowed) {
            // An allowed request stays open here because nobody plays the server, so silence is
            // the expected result; a refusal is answered without any session being made.
            EXPECT_TRUE(answered.empty());
        } else {
            EXPECT_EQ(answered, (std::vector<nlohmann::json>{{{"id", "r1"}, {"ok", false}, {"error", "host not allowed"}}}));
        }
    }
    // A refused host is reported to the page alone and leaves no log line, the reverse of a
    // malformed request.
    EXPECT_TRUE(rig.log->lines().empty());
}

TEST_F(GuardedFetchTest, MalformedRequestsGetNoAnswer) {
    // A URL has to be absolute and carry a host to count as well formed. That is why the mailto
    // address lands here, with a log line and no answer, and not among the refused hosts, even
    // where the id is usable.
    const nlohmann::json payloads[] = {
        {{"id", 7}, {"url", apiUrl()}},
        {{"url", apiUrl()}},
        {{"id", "r1"}},
        {{"id", "r1"}, {"url", 5}},
        {{"id", "r1"}, {"url", "https://exa mple/"}},
        {{"id", "r1"}, {"url", "/v1/me"}},
        {{"id", "r1"}, {"url", "mailto:someone@" + webDomain}},
        {{"id", "r1"}, {"url", ""}},
    };
    for (const nlohmann::json& payload : payloads) {
        rig.log->clear();
        fetch(payload);
        EXPECT_EQ(rig.log->lines(), Lines{"[bridge] fetch: malformed request"}) << payload.dump();
    }
    // The payload itself may also be of the wrong type, here a bare string in place of an object.
    native("fetch", "https://api.example/");
    EXPECT_EQ(rig.log->lines().back(), "[bridge] fetch: malformed request");
    EXPECT_EQ(http->sessionsMade(), 0u);
    EXPECT_TRUE(answers().empty());
}

TEST_F(GuardedFetchTest, ACompletedRequestAnswersWithStatusHeadersAndBody) {
    fetch(request(apiUrl()));
    auto task = http->lastTask();
    auto session = http->sessions().front();
    // The names X-Dup and x-dup become the same key once lower-cased, and the later value wins.
    // The body holds U+2028 and a closing script tag, which must survive the trip through the
    // evaluated script unchanged.
    task->respond(task->responseWith(404, {{"Content-Type", "text/plain"}, {"X-Dup", "first"}, {"x-dup", "second"}}),
                  "not here \xE2\x80\xA8 </script>");
    // Checked before answers() runs the queue: the session is released on completion, not when the
    // page is told.
    EXPECT_TRUE(session->isInvalidated());
    const std::vector<nlohmann::json> answered = answers();
    ASSERT_EQ(answered.size(), 1u);
    // Here ok means that a response arrived, so a 404 still counts. The U+2028 and the closing
    // script tag in the body must survive the trip through the evaluated script.
    EXPECT_EQ(answered[0], (nlohmann::json{{"id", "r1"},
                                           {"ok", true},
                                           {"status", 404},
                                           {"headers", {{"content-type", "text/plain"}, {"x-dup", "second"}}},
                                           {"body", "not here \xE2\x80\xA8 </script>"}}));
}

TEST_F(GuardedFetchTest, ABodyThatIsNotUtf8ArrivesEmpty) {
    fetch(request(apiUrl()));
    // The length is given explicitly: two bytes that cannot occur in UTF-8 plus the seven of "
    // binary". The text is not repaired or cut; the whole body becomes empty while the status
    // still arrives.
    http->lastTask()->respond(200, std::string("\xFF\xFE binary", 9));
    const std::vector<nlohmann::json> answered = answers();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]["body"], "");
    EXPECT_EQ(answered[0]["status"], 200);
}

TEST_F(GuardedFetchTest, TransportErrorsCarryTheirCodeAndWhetherTheyTimedOut) {
    fetch(request(apiUrl()));
    auto session = http->sessions().front();
    http->lastTask()->fail(HttpError::make(HttpError::timedOut, "The request timed out."));
    EXPECT_TRUE(session->isInvalidated());
    fetch(request(apiUrl()));
    http->lastTask()->fail(HttpError::make(HttpError::cannotConnectToHost, "Could not connect to the server."));
    // Both answers were waiting in the queue and come out in the order of failure. The code is
    // appended to the message in parentheses, and timedOut is true for -1001 but not for -1004.
    EXPECT_EQ(answers(), (std::vector<nlohmann::json>{
                             {{"id", "r1"}, {"ok", false}, {"error", "The request timed out. (-1001)"}, {"timedOut", true}},
                             {{"id", "r1"},
                              {"ok", false},
                              {"error", "Could not connect to the server. (-1004)"},
                              {"timedOut", false}}}));
}

TEST_F(GuardedFetchTest, TheCompletionTouchesThePageOnlyFromTheMainQueue) {
    fetch(request(apiUrl()));
    auto task = http->lastTask();
    std::thread sessionThread([&] { task->respond(200, "ok"); });
    // After the join the completion has fully run on the other thread, so an empty script list
    // proves that it only queued its work.
    sessionThread.join();
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(GuardedFetchTest, AnswersWaitForReadyAndAreDroppedWithTheBridge) {
    fetch(request(apiUrl()));
    nlohmann::json second = request(apiUrl());
    second["id"] = "r2";
    fetch(second);
    // This copy keeps both tasks usable after the bridge is gone, which the last step needs.
    const auto tasks = http->tasks();
    ASSERT_EQ(tasks.size(), 2u);

    // The page navigates: the answer waits for the next document's "ready".
    bridge->setPageReady(false);
    tasks[0]->respond(200, "first");
    // Running the queue here shows that the answer is held back by the page state and not merely
    // by a queue that has not run yet.
    rig.queue->runUntilIdle();
    EXPECT_TRUE(view->evaluatedScripts().empty());
    ready();
    const Lines scripts = takeScripts();
    ASSERT_FALSE(scripts.empty());
    // Only the first script is examined, since ready() may bring out others after the held answer.
    EXPECT_EQ(argumentOf(scripts.front(), "onFetch")["id"], "r1");

    bridge.reset();
    // The request is still open when the bridge is destroyed, so its completion has to cope with a
    // missing bridge and send nothing.
    tasks[1]->respond(200, "second");
    EXPECT_TRUE(answers().empty());
}

}  // namespace
}  // namespace norv
