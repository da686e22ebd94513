// Data tasks of the curl adapter against servers on 127.0.0.1.
//
// Each completion steps to a real main queue, as the callers do, and the test thread runs that
// queue until the completion arrives. A far deadline stops the loop and fails, so a fault shows
// as a failure instead of a hang.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "GzipBody.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "platform/HttpError.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Server = LoopbackHttpServer;
using Result = Expected<HttpDataResponse, PlatformError>;

// Holds what every test needs: a folder for the factory, a queue run by the test thread and the
// safety deadline. The completion thread is recorded so that a test can compare it with its own.
class HttpDataTaskTest : public testing::Test {
protected:
    TemporaryFolder folder;
    RunLoopMainQueue mainQueue;
    CurlHttpSessionFactory http{folder.path()};

    // The parse result is dereferenced unchecked, so pass only addresses that parse.
    static HttpRequest requestFor(const std::string& url) { return HttpRequest(*Url::parse(url)); }

    // Loads the request on `session` and waits for the completion on the main queue.
    Result load(HttpSession& session, const HttpRequest& request) {
        // Empty until a completion arrives, which keeps a missing completion apart from one that
        // delivers an error.
        std::optional<Result> outcome;
        auto task = session.dataTask(request, [this, &outcome](Result result) {
            // Written before the block is queued and read only after the queue has run, so the
            // handover through the queue orders the two accesses.
            completionThread = std::this_thread::get_id();
            mainQueue.async([this, &outcome, result = std::move(result)] {
                outcome = result;
                mainQueue.stop();
            });
        });
        // A task does nothing until it is resumed.
        task->resume();
        runMainQueue();
        // A missing completion turns into an ordinary error, so the calling test fails on its own
        // assertions while TearDown names the cause.
        if (!outcome) return unexpected(PlatformError{"test", 0, "no completion"});
        return *outcome;
    }
    Result load(const HttpRequest& request) {
        auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
        return load(*session, request);
    }

    // Runs the queue until something stops it, or for 20 s at most. A delayed block cannot be
    // taken back here, so each carries the number of its run: the first run is 1 and the counter
    // moves to 2 when it ends, so its deadline firing during run 3 finds 1 != 3 and does nothing.
    void runMainQueue() {
        int run = ++runs;
        mainQueue.asyncAfter(20s, [this, run] {
            if (run != runs) return;
            timedOut = true;
            mainQueue.stop();
        });
        mainQueue.run();
        // Counting again after the run makes the deadline just scheduled stale at once, even if no
        // further run follows.
        ++runs;
    }
    void TearDown() override { EXPECT_FALSE(timedOut) << "the main queue was stopped by the safety deadline"; }

    std::thread::id completionThread;
    int runs = 0;
    bool timedOut = false;
};

std::string text(const Bytes& bytes) {
    return toString(bytes);
}

TEST_F(HttpDataTaskTest, DeliversStatusHeaderFieldsAsWrittenBodyAndUrlOffTheCallersThread) {
    Server server([](const Server::Request&) {
        auto response = Server::Response::text(201, "created it");
        // Two fields whose names differ only in case: lookup has to join them, while the full list
        // has to keep both spellings.
        response.headers.emplace_back("X-Mixed-Case", "first");
        response.headers.emplace_back("x-mixed-case", "second");
        return response;
    });

    Result result = load(requestFor(server.url("/things?x=1")));

    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription;
    const HttpResponse& response = result->response;
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(text(result->data), "created it");
    EXPECT_EQ(response.url.absoluteString(), server.url("/things?x=1"));
    // "created it" is 10 bytes long, the length the server declares.
    EXPECT_EQ(response.expectedContentLength, 10);
    // Lookup ignores case and joins repeated fields with a comma, in the order they arrived.
    EXPECT_EQ(response.value("X-MIXED-CASE"), "first, second");
    EXPECT_EQ(response.value("content-type"), "text/plain; charset=utf-8");
    std::vector<std::string> names;
    for (const auto& [name, value] : response.allHeaderFields) names.push_back(name);
    EXPECT_NE(std::find(names.begin(), names.end(), "X-Mixed-Case"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "x-mixed-case"), names.end());
    // The completion must not run on the thread that resumed the task, which is why callers step
    // to the main queue themselves.
    EXPECT_NE(completionThread, std::this_thread::get_id());
}

TEST_F(HttpDataTaskTest, HttpErrorStatusesAreResponsesNotErrors) {
    // A status of 400 or above still means the exchange worked: the result holds a value with the
    // status and body, and errors are left for failures of the transport.
    for (int status : {404, 429, 500}) {
        Server server([status](const Server::Request&) { return Server::Response::text(status, "no"); });
        Result result = load(requestFor(server.url("/")));
        ASSERT_TRUE(result.has_value()) << status;
        EXPECT_EQ(result->response.statusCode, status);
        EXPECT_EQ(text(result->data), "no");
    }
}

TEST_F(HttpDataTaskTest, SendsMethodHeaderFieldsAndBody) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
    };
    // A missing body and an empty one are separate cases: POST without a body leaves httpBody
    // unset, while PATCH sets it to zero bytes. Both must reach the server as an empty body with
    // the method unchanged.
    const Case cases[] = {
        {"GET", std::nullopt},
        {"POST", "{\"message\":\"hi\"}"},
        {"POST", std::nullopt},
        {"PUT", "replaced"},
        {"DELETE", std::nullopt},
        {"PATCH", ""},
    };
    for (const Case& c : cases) {
        // A new server for each case, so its request list holds that case alone and a size of 1
        // also rules out a repeated request.
        Server server([](const Server::Request&) { return Server::Response::text(200, "ok"); });
        HttpRequest request = requestFor(server.url("/api/support"));
        request.httpMethod = c.method;
        request.setValue("application/json", "Content-Type");
        request.setValue("NORV/1.2.3 macOS", "User-Agent");
        if (c.body) request.httpBody = Bytes(c.body->begin(), c.body->end());

        ASSERT_TRUE(load(request).has_value()) << c.method;
        ASSERT_EQ(server.requests().size(), 1u) << c.method;
        const Server::Request received = server.requests()[0];
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.target, "/api/support");
        EXPECT_EQ(received.body, c.body.value_or(""));
        EXPECT_EQ(received.header("content-type"), "application/json");
        EXPECT_EQ(received.header("user-agent"), "NORV/1.2.3 macOS");
        // libcurl can add "Expect: 100-continue" to a request with a body by itself, which would
        // make it wait for an interim answer; the adapter has to suppress that.
        EXPECT_FALSE(received.header("Expect").has_value());
    }
}

TEST_F(HttpDataTaskTest, HeadAsksForNoBody) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "the body"); });
    HttpRequest request = requestFor(server.url("/"));
    request.httpMethod = "HEAD";
    Result result = load(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->response.statusCode, 200);
    // The handler supplies a body, but a HEAD answer carries none, so the task must finish without
    // waiting for those bytes.
    EXPECT_TRUE(result->data.empty());
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(HttpDataTaskTest, FieldsThatFrameTheMessageStayTheTransportsOwn) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "ok"); });
    HttpRequest request = requestFor(server.url("/"));
    request.httpMethod = "POST";
    request.httpBody = Bytes{'a', 'b', 'c', 'd'};
    // All three fields contradict the real message. If the 0 were sent along with 4 body bytes,
    // the server would take "abcd" for the start of another request.
    request.setValue("0", "Content-Length");
    request.setValue("chunked", "Transfer-Encoding");
    request.setValue("elsewhere.example", "Host");

    ASSERT_TRUE(load(request).has_value());
    const Server::Request received = server.requests().at(0);
    EXPECT_EQ(received.header("Content-Length"), "4");
    EXPECT_FALSE(received.header("Transfer-Encoding").has_value());
    // The host and port come from the URL, not from the field the caller set.
    EXPECT_EQ(received.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(received.body, "abcd");
}

TEST_F(HttpDataTaskTest, MalformedMethodOrFieldIsRefusedWithoutSendingAnything) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "ok"); });
    // Each case would break the request's text: line breaks in the method or in a value could
    // start new header lines, and a field name may be neither empty nor contain a space. The
    // harmless Accept field in the first two leaves the method as the only fault.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"GET /other HTTP/1.1\r\nX: y", {"Accept", "*/*"}},
        {"", {"Accept", "*/*"}},
        {"GET", {"X-Injected", "a\r\nHost: elsewhere"}},
        {"GET", {"Bad Name", "v"}},
        {"GET", {"", "v"}},
    };
    for (const auto& [method, field] : cases) {
        HttpRequest request = requestFor(server.url("/"));
        request.httpMethod = method;
        // setValue takes the value first and the field name second, while the pairs above hold the
        // name first.
        request.setValue(field.second, field.first);
        Result result = load(request);
        ASSERT_FALSE(result.has_value()) << method << " / " << field.first;
        EXPECT_EQ(result.error().domain, HttpError::domain);
        EXPECT_EQ(result.error().code, HttpError::badURL);
    }
    // One server sees all the cases, so an empty list proves that each was refused before anything
    // was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpDataTaskTest, FollowsRedirectsAndReportsTheFinalUrl) {
    // Two hops with different redirect codes, so following has to continue past the first answer,
    // and the reported URL must be the last one rather than the one requested.
    Server server([](const Server::Request& request) {
        if (request.target == "/start") return Server::Response::redirect(302, "/middle");
        if (request.target == "/middle") return Server::Response::redirect(301, "/final");
        return Server::Response::text(200, "arrived");
    });
    Result result = load(requestFor(server.url("/start")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->response.statusCode, 200);
    EXPECT_EQ(result->response.url.absoluteString(), server.url("/final"));
    EXPECT_EQ(text(result->data), "arrived");
    // The redirects' own fields do not leak into the final response.
    EXPECT_FALSE(result->response.value("Location").has_value());
}

TEST_F(HttpDataTaskTest, BodyPastTheRequestsMaximumStopsTheReadAndFails) {
    // The limit is inclusive: 65,536 bytes are delivered and 65,537 fail.
    constexpr std::int64_t maximum = 65536;
    struct Case {
        const char* name;
        Server::Response response;
        bool delivered;
    };
    Server::Response atTheLimit = Server::Response::text(200, std::string(maximum, 'x'));
    Server::Response oneByteMore = Server::Response::text(200, std::string(maximum + 1, 'x'));
    Server::Response inflatesFar;
    inflatesFar.headers = {{"Content-Encoding", "gzip"}};
    // Deflate shrinks data by at most about 1032 to 1 and zeros come close to that, so 16 MiB
    // travels as roughly 16 KiB. That is below the limit on the wire, so only counting the
    // inflated bytes catches it.
    inflatesFar.body = gzippedZeros(16 << 20);
    Server::Response neverEnds;
    // 2^40 bytes could not be read before the safety deadline, so the task has to stop while data
    // is still arriving. Chunked framing declares no length that could be refused in advance.
    neverEnds.generatedBytes = std::uint64_t{1} << 40;
    neverEnds.framing = Server::Framing::chunked;
    const Case cases[] = {
        {"exactly the maximum", atTheLimit, true},
        {"one byte more", oneByteMore, false},
        {"a small answer inflating to 16 MiB", inflatesFar, false},
        {"an answer without end", neverEnds, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server([&](const Server::Request&) { return c.response; });
        HttpRequest request = requestFor(server.url("/"));
        request.maximumBodyBytes = maximum;
        Result result = load(request);
        if (c.delivered) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->data.size(), static_cast<std::size_t>(maximum));
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().domain, HttpError::domain);
        // Exceeding the limit is an error and not a shortened body, so a caller cannot mistake a
        // cut answer for a complete one.
        EXPECT_EQ(result.error().code, HttpError::dataLengthExceedsMaximum);
        EXPECT_EQ(result.error().localizedDescription, "The response is longer than allowed.");
    }
}

TEST_F(HttpDataTaskTest, ReassemblesChunkedBodies) {
    Server server([](const Server::Request&) {
        Server::Response response;
        response.body = "head:";
        // The extra 17 bytes keep the total off any round block size, so the last piece is a
        // partial one.
        response.generatedBytes = 3 * 1024 * 1024 + 17;
        response.framing = Server::Framing::chunked;
        return response;
    });
    Result result = load(requestFor(server.url("/")));
    ASSERT_TRUE(result.has_value());
    // A chunked answer declares no length, which is reported as -1.
    EXPECT_EQ(result->response.expectedContentLength, -1);
    ASSERT_EQ(result->data.size(), 5u + 3 * 1024 * 1024 + 17);
    std::string expected(3 * 1024 * 1024 + 17, '\0');
    // Fills the string with the server's generated bytes from offset 0, so a lost, repeated or
    // swapped chunk shows up in the comparison.
    Server::generated(0, expected);
    EXPECT_EQ(text(result->data), "head:" + expected);
}

TEST_F(HttpDataTaskTest, TransportFailuresCarryTheUrlLoadingCodes) {
    struct Case {
        const char* name;
        Server::Response response;
        std::int64_t code;
    };
    Server::Response closesMidBody = Server::Response::text(200, std::string(1000, 'x'));
    // The connection ends after 400 of the 1000 bytes; the next case does the same with chunked
    // framing, where the missing end can only be noticed from the chunks.
    closesMidBody.closeAfter = 400;
    Server::Response closesMidChunk = closesMidBody;
    closesMidChunk.framing = Server::Framing::chunked;
    Server::Response liesAboutLength = Server::Response::text(200, "short");
    // Only 5 of the declared 100 bytes ever come, so the short body must not pass as complete.
    liesAboutLength.declaredLength = 100;
    Server::Response closesWithoutAnswer;
    closesWithoutAnswer.raw = "";
    Server::Response garbage;
    // The status line has a word where the numeric status belongs, so no response can be built
    // from it.
    garbage.raw = "HTTP/1.1 OK whatever\r\n\r\n";
    // The handler answers every target the same way, so "/again" leads to itself until the limit
    // on redirects is reached.
    Server::Response tooManyRedirects = Server::Response::redirect(302, "/again");

    const Case cases[] = {
        {"closes mid-body", closesMidBody, HttpError::networkConnectionLost},
        {"closes mid-chunk", closesMidChunk, HttpError::networkConnectionLost},
        {"declares more than it sends", liesAboutLength, HttpError::networkConnectionLost},
        {"closes without answering", closesWithoutAnswer, HttpError::networkConnectionLost},
        {"answers garbage", garbage, HttpError::badServerResponse},
        {"redirects forever", tooManyRedirects, HttpError::httpTooManyRedirects},
    };
    for (const Case& c : cases) {
        Server server([&](const Server::Request&) { return c.response; });
        Result result = load(requestFor(server.url("/")));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().domain, HttpError::domain) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().localizedDescription;
        // The exact wording is left open, but there must be some text to show.
        EXPECT_FALSE(result.error().localizedDescription.empty()) << c.name;
    }
}

TEST_F(HttpDataTaskTest, RefusedPortCannotConnect) {
    // A port that was free a moment ago and has no listener now.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one; getsockname then reads
    // back which, and closing the socket leaves it without a listener.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);

    Result result = load(requestFor("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::cannotConnectToHost);
    EXPECT_EQ(result.error().localizedDescription, "Could not connect to the server.");
}

TEST_F(HttpDataTaskTest, OnlyWebSchemesAreLoaded) {
    // The file really exists, so a refusal cannot be put down to a missing file.
    folder.write("secret.txt", "local file");
    // libcurl can handle these schemes itself, so the limit to web schemes has to come from the
    // adapter. The same code for all three shows that the scheme was refused before any connection
    // or read was tried.
    for (std::string url : {"file://" + (folder / "secret.txt").string(), std::string("ftp://127.0.0.1/"),
                            std::string("gopher://127.0.0.1/")}) {
        Result result = load(requestFor(url));
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error().code, HttpError::unsupportedURL) << url;
    }
}

TEST_F(HttpDataTaskTest, RedirectToAnotherSchemeIsNotFollowed) {
    folder.write("secret.txt", "local file");
    std::string target = "file://" + (folder / "secret.txt").string();
    // The first URL is plain http and passes the check on the request, so the scheme of a redirect
    // target has to be checked as well; otherwise a server could make the client read a local
    // file.
    Server server([&](const Server::Request&) { return Server::Response::redirect(302, target); });
    Result result = load(requestFor(server.url("/")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::unsupportedURL);
}

TEST_F(HttpDataTaskTest, IdleRequestTimesOutAfterTheRequestsOwnInterval) {
    Server server([](const Server::Request&) {
        Server::Response response = Server::Response::text(200, "late");
        // The server accepts the request but sends nothing, not even a status line, so the task is
        // idle from the start.
        response.holdBeforeHeaders = true;
        return response;
    });
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral());  // 60 s by default
    HttpRequest request = requestFor(server.url("/"));
    // The request's own interval has to win over the session's much longer one.
    request.timeoutInterval = 0.3s;

    auto started = std::chrono::steady_clock::now();
    Result result = load(*session, request);
    auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::timedOut);
    EXPECT_EQ(result.error().localizedDescription, "The request timed out.");
    // The lower bound shows that the task really waited its interval; the upper one is loose
    // enough for a slow machine yet far below the session's 60 s.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
    // Lets the held answer go, now that the client has given up on it.
    server.release();
}

TEST_F(HttpDataTaskTest, SessionRequestTimeOutAppliesWhenTheRequestNamesNone) {
    Server server([](const Server::Request&) {
        Server::Response response = Server::Response::text(200, std::string(100, 'x'));
        response.holdAfter = 10;  // an answer that stalls part-way is idle too
        return response;
    });
    HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeral();
    // The request sets no interval of its own, so this value has to apply.
    configuration.timeoutIntervalForRequest = 0.3s;
    auto session = http.makeSession(configuration);

    auto started = std::chrono::steady_clock::now();
    Result result = load(*session, requestFor(server.url("/")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpDataTaskTest, ResourceTimeOutBoundsTheWholeTask) {
    Server server([](const Server::Request&) {
        Server::Response response = Server::Response::text(200, std::string(100, 'x'));
        // The answer stalls after 10 of its 100 bytes.
        response.holdAfter = 10;
        return response;
    });
    HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeral();
    // The idle limit is far too long to matter, and longer even than the 20 s safety deadline, so
    // a timeout within 5 s can only come from the limit on the whole task.
    configuration.timeoutIntervalForRequest = 30s;
    configuration.timeoutIntervalForResource = 0.3s;
    auto session = http.makeSession(configuration);

    auto started = std::chrono::steady_clock::now();
    Result result = load(*session, requestFor(server.url("/")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpDataTaskTest, CancelCompletesWithTheCancelledErrorOnce) {
    Server server([](const Server::Request&) {
        Server::Response response = Server::Response::text(200, "never");
        response.holdBeforeHeaders = true;
        return response;
    });
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
    // Counted in the completion itself and not in the queued block, so a second completion would
    // show even if its block never ran.
    std::atomic<int> completions = 0;
    std::optional<Result> outcome;
    auto task = session->dataTask(requestFor(server.url("/")), [&](Result result) {
        ++completions;
        mainQueue.async([&, result = std::move(result)] {
            outcome = result;
            mainQueue.stop();
        });
    });
    task->resume();
    // Wait until the server holds the request, so the cancel hits a transfer under way and not one
    // yet to start.
    ASSERT_TRUE(server.waitForHeld(1));
    task->cancel();
    // Cancelling again must neither complete the task a second time nor fail.
    task->cancel();
    runMainQueue();

    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), HttpError::cancelledError());
    // Cancelling has to close the connection too, not only report the error. Waiting for the close
    // before reading the counter also leaves time for a stray second completion.
    EXPECT_TRUE(server.waitForClientCloses(1));
    EXPECT_EQ(completions, 1);
}

TEST_F(HttpDataTaskTest, CancelBeforeResumeCompletesWithTheCancelledError) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "ok"); });
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
    std::optional<Result> outcome;
    auto task = session->dataTask(requestFor(server.url("/")), [&](Result result) {
        mainQueue.async([&, result = std::move(result)] {
            outcome = result;
            mainQueue.stop();
        });
    });
    // The cancel comes first, so the later resume must not start a transfer; the completion still
    // has to arrive, or the queue would run until the safety deadline.
    task->cancel();
    task->resume();
    runMainQueue();
    // Short-circuit order matters: the optional must hold a result before that result can be asked
    // whether it is an error.
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().code, HttpError::cancelled);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpDataTaskTest, SharedSessionLoadsAndIgnoresInvalidation) {
    Server server([](const Server::Request&) { return Server::Response::text(202, "queued"); });
    auto shared = http.shared();
    // Every call gives the same session, so one caller invalidating it would affect all the
    // others.
    EXPECT_EQ(shared, http.shared());
    // The shared session has to keep working after this call, unlike one made with makeSession, as
    // the next test shows.
    shared->finishTasksAndInvalidate();
    Result result = load(*shared, requestFor(server.url("/api/support")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->response.statusCode, 202);
}

TEST_F(HttpDataTaskTest, TasksMadeAfterInvalidationCompleteCancelledWithoutLoading) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "ok"); });
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
    session->finishTasksAndInvalidate();
    // The invalidated session still hands out a task, and resuming it completes with an error, so
    // callers need no special path for a finished session.
    Result result = load(*session, requestFor(server.url("/")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::cancelled);
    // No request arrived, so the task was turned away before loading rather than cancelled
    // part-way.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace norv
