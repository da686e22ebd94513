// The program's HTTP sessions from the HTTP module: the module, and libcurl with it, is mapped
// only once a session is asked for; without its module every task fails with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "adapters/linux/httpmodule/ModuleHttpSessionFactory.h"
#include "platform/HttpError.h"
#include "support/CapturingLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Result = Expected<HttpDataResponse, PlatformError>;

// Whether a file whose path holds `name` is mapped into this process.
bool mapped(const std::string& name) {
    // The kernel lists each mapping on a line of its own, with the file's path at the end. The
    // list is read afresh on each call, so calls before and after a load can differ.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

HttpRequest requestFor(const std::string& url) { return HttpRequest(*Url::parse(url)); }

// None means that no completion came within 20 seconds; a task that failed gives a Result holding
// its error. The promise is shared with the completion, so one that comes after the timeout still
// finds it alive.
std::optional<Result> load(HttpSession& session, const HttpRequest& request) {
    auto done = std::make_shared<std::promise<Result>>();
    auto task = session.dataTask(request, [done](Result result) { done->set_value(std::move(result)); });
    task->resume();
    auto outcome = done->get_future();
    if (outcome.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return outcome.get();
}

class RecordingDownloadDelegate final : public HttpDownloadDelegate {
public:
    void urlSession(HttpSession&, HttpTask&, std::int64_t, std::int64_t, std::int64_t) override {}
    void urlSession(HttpSession&, HttpTask&, const std::filesystem::path&) override { finishedFile = true; }
    void urlSession(HttpSession&, HttpTask&, const std::optional<PlatformError>& error) override {
        // A second completion would make set_value throw, so it could not pass unnoticed.
        completed.set_value(error);
    }
    bool finishedFile = false;
    std::promise<std::optional<PlatformError>> completed;
};

// The module loaded is the one the bundle held when the factory was made, even after an update
// or an install put another file in its place.
TEST(ModuleHttpSessionFactory, MapsTheModuleOfLaunchAndLibcurlOnlyOnceASessionIsAskedFor) {
    // Were libcurl mapped from the start, the later checks for it would prove nothing.
    ASSERT_FALSE(mapped("libcurl")) << "this test program must not link libcurl";
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::text(200, "hello"); });
    TemporaryFolder folder;
    const std::filesystem::path module = folder.path() / "Modules" / "norv-http.so";
    std::filesystem::create_directories(module.parent_path());
    // A copy in the test's own folder, so that it can be replaced without touching the built
    // module.
    std::filesystem::copy_file(NORV_HTTP_MODULE, module);
    auto log = std::make_shared<CapturingLog>();
    ModuleHttpSessionFactory http(module, folder.path(), log);
    // Written beside the module and then renamed over it: the path now leads to a file of plain
    // text, while the first file's content stays as it was. Writing into the module itself would
    // have changed the very file the factory has to load.
    std::ofstream(module.string() + ".new") << "another version's module";
    std::filesystem::rename(module.string() + ".new", module);
    EXPECT_FALSE(mapped("norv-http.so"));
    EXPECT_FALSE(mapped("libcurl"));

    // Both ways to get a session must work, although the path no longer holds a loadable module.
    for (auto session : {http.shared(), http.makeSession(HttpSessionConfiguration::ephemeral())}) {
        const auto result = load(*session, requestFor(server.url("/")));
        ASSERT_TRUE(result.has_value()) << "no completion";
        ASSERT_TRUE(result->has_value()) << result->error().localizedDescription;
        EXPECT_EQ((*result)->response.statusCode, 200);
        EXPECT_EQ(std::string((*result)->data.begin(), (*result)->data.end()), "hello");
    }
    // The replaced file has lost its name, and the kernel may add "(deleted)" to its line; a
    // search for part of the line still finds it.
    EXPECT_TRUE(mapped("norv-http.so"));
    EXPECT_TRUE(mapped("libcurl"));
    // The text after << is evaluated only when the check fails, and then there is a first line.
    EXPECT_TRUE(log->lines().empty()) << log->lines().front();
}

TEST(ModuleHttpSessionFactory, WithoutItsModuleEveryTaskFailsWithTheReason) {
    TemporaryFolder folder;
    auto log = std::make_shared<CapturingLog>();
    // Neither the file nor its folder exists.
    const std::filesystem::path missing = folder.path() / "Modules" / "norv-http.so";
    ModuleHttpSessionFactory http(missing, folder.path(), log);
    const HttpRequest request = requestFor("http://127.0.0.1:9/");

    const auto failed = load(*http.shared(), request);
    ASSERT_TRUE(failed.has_value()) << "no completion";
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().code, HttpError::unknown);
    EXPECT_EQ(failed->error().localizedDescription, ModuleHttpSessionFactory::unavailableText);

    // A download reports through its delegate instead of a completion, so it needs its own check:
    // the error arrives and no finished file is announced.
    auto delegate = std::make_shared<RecordingDownloadDelegate>();
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral(), delegate);
    auto completed = delegate->completed.get_future();
    session->downloadTask(request)->resume();
    ASSERT_EQ(completed.wait_for(20s), std::future_status::ready);
    const std::optional<PlatformError> error = completed.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->localizedDescription, ModuleHttpSessionFactory::unavailableText);
    EXPECT_FALSE(delegate->finishedFile);

    // Cancelled before it was resumed, a task ends with the cancelled error, once.
    auto done = std::make_shared<std::promise<Result>>();
    auto task = http.shared()->dataTask(request, [done](Result result) { done->set_value(std::move(result)); });
    task->cancel();
    task->resume();
    auto cancelled = done->get_future();
    ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
    // The cancellation wins over the missing module, whose error would carry the code `unknown`.
    EXPECT_EQ(cancelled.get().error().code, HttpError::cancelled);

    const auto lines = log->lines();
    // Three tasks from two sessions have ended by now, yet the reason is logged once.
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 compares only the beginning of the line. The loader's own words, which
    // follow, are left open.
    EXPECT_EQ(lines[0].rfind("[http] the HTTP module " + missing.string() + " could not be loaded: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("; every request fails"), std::string::npos);
}

}  // namespace
}  // namespace norv
