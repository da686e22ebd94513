// Download tasks of the curl adapter against servers on 127.0.0.1: progress, the finished file,
// cancellation, failures, and a body far larger than it would be reasonable to hold in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "GzipBody.h"
#include "adapters/linux/http/CurlDownloadFile.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "foundation/Digest.h"
#include "platform/HttpError.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Server = LoopbackHttpServer;
// A 64-bit constant of 1,048,576, so sizes built from it are computed in 64 bits; 5 * mebibyte +
// 123, for example, is 5,243,003.
constexpr std::int64_t mebibyte = 1 << 20;

// Records a download's events; moves the finished file to `keepAt` when it is set. Events may
// arrive on the session's thread, so every field is read after the completion only.
class RecordingDelegate final : public HttpDownloadDelegate {
public:
    // One progress event: `written` counts the bytes since the event before, `total` those since
    // the start, and `expected` is the whole body's size or transferSizeUnknown.
    struct Progress {
        std::int64_t written, total, expected;
    };

    // Keeps a reference only, so the queue has to outlive the delegate.
    explicit RecordingDelegate(RunLoopMainQueue& mainQueue) : mainQueue_(mainQueue) {}

    // The mutex is not recursive and stays locked while onProgress runs, so a hook must not lead
    // back into this delegate on the same thread. The event is recorded before the hook is called,
    // so it is still listed when the hook cancels the task.
    void urlSession(HttpSession&, HttpTask& task, std::int64_t written, std::int64_t total,
                    std::int64_t expected) override {
        std::lock_guard lock(mutex);
        events.push_back("progress");
        progress.push_back({written, total, expected});
        threads.push_back(std::this_thread::get_id());
        if (onProgress) onProgress(task, total);
    }
    void urlSession(HttpSession&, HttpTask&, const std::filesystem::path& location) override {
        std::lock_guard lock(mutex);
        events.push_back("finished");
        threads.push_back(std::this_thread::get_id());
        finishedAt = location;
        // The move has to happen inside this callback, because the task removes the file once the
        // event is over. A rename works only within one file system, so `keepAt` should lie in the
        // same temporary folder tree.
        if (keepAt) std::filesystem::rename(location, *keepAt);
    }
    void urlSession(HttpSession&, HttpTask& task, const std::optional<PlatformError>& error) override {
        std::lock_guard lock(mutex);
        events.push_back("completed");
        threads.push_back(std::this_thread::get_id());
        // Assigning even an empty error engages the outer optional, which is how a success is told
        // from a completion that never came.
        completion = error;
        if (auto response = task.response()) statusAtCompletion = response->statusCode;
        // The stop is posted rather than called, so it runs as a block of the main queue even when
        // this event arrived on the session's thread.
        mainQueue_.async([this] { mainQueue_.stop(); });
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Progress> progress;
    std::vector<std::thread::id> threads;
    std::optional<std::filesystem::path> finishedAt;
    // Has three states: outer empty means no completion yet, outer set with inner empty means
    // success, and both set means failure. Tests therefore check the outer value before they
    // dereference it.
    std::optional<std::optional<PlatformError>> completion;
    std::optional<int> statusAtCompletion;
    std::optional<std::filesystem::path> keepAt;
    // Optional hook that gets the running total, called under the lock on whichever thread
    // delivers the event.
    std::function<void(HttpTask&, std::int64_t total)> onProgress;

private:
    RunLoopMainQueue& mainQueue_;
};

// Members are destroyed in reverse order, so the session, the delegate and the factory go before
// the main queue they use, and the folder goes last. `temporary` is built from `folder` and must
// stay declared after it.
class HttpDownloadTaskTest : public testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path temporary = folder.path() / "tmp";
    RunLoopMainQueue mainQueue;
    std::unique_ptr<CurlHttpSessionFactory> http;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(mainQueue);

    void SetUp() override {
        std::filesystem::create_directories(temporary);
        http = std::make_unique<CurlHttpSessionFactory>(temporary);
    }

    // Downloads `url` with the delegate on the main queue (or on the session's thread) and
    // runs the main queue until the completion.
    std::shared_ptr<HttpTask> download(const std::string& url, bool onMainQueue = true) {
        // The session is kept in a member so that it lives past this function; a session that is
        // let go drops its events. A null queue makes the events run on the session's own thread.
        session = http->makeSession(HttpSessionConfiguration::ephemeral(), delegate, onMainQueue ? &mainQueue : nullptr);
        auto task = session->downloadTask(HttpRequest(*Url::parse(url)));
        task->resume();
        // Without this deadline a completion that never comes would leave run() waiting forever.
        // With it the test goes on after 30 seconds and TearDown reports the failure.
        mainQueue.asyncAfter(30s, [this] {
            timedOut = true;
            mainQueue.stop();
        });
        mainQueue.run();
        return task;
    }

    // Lists what is still in the folder handed to the factory, apart from `folder` itself where
    // tests keep their files. The iterator throws when the folder does not exist, so a test that
    // removes it cannot call this.
    std::vector<std::filesystem::path> leftoverFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) files.push_back(entry.path());
        return files;
    }

    void TearDown() override { EXPECT_FALSE(timedOut) << "the main queue was stopped by the safety deadline"; }

    std::shared_ptr<HttpSession> session;
    bool timedOut = false;
};

// Whether the file holds exactly `size` bytes of the generated stream, read in pieces.
bool holdsGeneratedStream(const std::filesystem::path& path, std::int64_t size) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> actual(mebibyte), expected(mebibyte);
    std::int64_t offset = 0;
    // For 5 MiB + 123 bytes, five reads fill the buffer and a sixth returns 123 bytes and sets the
    // end-of-file state, so that short piece is still compared before the loop ends. A file that
    // cannot be opened skips the loop and leaves the offset at 0, which matches no positive size.
    while (file) {
        file.read(actual.data(), static_cast<std::streamsize>(actual.size()));
        std::size_t count = static_cast<std::size_t>(file.gcount());
        if (count == 0) break;
        // The expected bytes are made from the offset alone, so each piece is checked without
        // keeping the earlier ones, and memory stays at two buffers of 1 MiB.
        Server::generated(static_cast<std::uint64_t>(offset), std::span(expected.data(), count));
        if (!std::equal(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(count), expected.begin())) return false;
        offset += static_cast<std::int64_t>(count);
    }
    // Catches a file that is a correct but shortened, or lengthened, run of the stream.
    return offset == size;
}

Server generatedServer(std::int64_t size, Server::Framing framing = Server::Framing::contentLength) {
    // Size and framing are captured by value because the handler runs after this function has
    // returned.
    return Server([size, framing](const Server::Request&) {
        Server::Response response;
        response.generatedBytes = static_cast<std::uint64_t>(size);
        response.framing = framing;
        return response;
    });
}

TEST_F(HttpDownloadTaskTest, ProgressReachesTheTotalBeforeTheFinishedFileOnTheMainQueue) {
    const std::int64_t size = 5 * mebibyte + 123;
    Server server = generatedServer(size);
    delegate->keepAt = folder / "update.zip";

    auto task = download(server.url("/NORV-2.0.zip"));

    ASSERT_TRUE(delegate->completion.has_value());
    EXPECT_FALSE(delegate->completion->has_value());
    ASSERT_GE(delegate->events.size(), 3u);
    EXPECT_EQ(delegate->events.back(), "completed");
    EXPECT_EQ(delegate->events[delegate->events.size() - 2], "finished");
    // Written as i + 2 < size so that the unsigned arithmetic cannot wrap. The check for at least
    // three events above ensures that one or more progress events come before the last two.
    for (std::size_t i = 0; i + 2 < delegate->events.size(); ++i) EXPECT_EQ(delegate->events[i], "progress");

    std::int64_t sum = 0, previous = 0;
    for (const auto& step : delegate->progress) {
        // Totals must strictly grow and each step must equal the difference between neighbours:
        // totals of 4 and then 10 need steps of 4 and 6. The steps then add up to the last total,
        // which has to be the body's size.
        EXPECT_GT(step.total, previous);
        EXPECT_EQ(step.written, step.total - previous);
        EXPECT_EQ(step.expected, size);
        sum += step.written;
        previous = step.total;
    }
    EXPECT_EQ(sum, size);
    EXPECT_EQ(delegate->progress.back().total, size);
    // The main queue runs inside download() on the test's thread, so events delivered through it
    // carry this thread's id.
    for (auto thread : delegate->threads) EXPECT_EQ(thread, std::this_thread::get_id());

    EXPECT_EQ(delegate->finishedAt->parent_path(), temporary);
    EXPECT_TRUE(holdsGeneratedStream(folder / "update.zip", size));
    EXPECT_EQ(delegate->statusAtCompletion, 200);
    EXPECT_TRUE(leftoverFiles().empty());

    // The digest taken while writing is the kept file's, which a rename does not change.
    std::optional<WrittenFileDigest> written = task->writtenFileDigest();
    ASSERT_TRUE(written.has_value());
    struct stat kept {};
    ASSERT_EQ(::stat((folder / "update.zip").c_str(), &kept), 0);
    // The stat is taken under the new name, after the delegate moved the file.
    EXPECT_TRUE(written->describes(kept));
    std::ifstream file(folder / "update.zip", std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Hashes the bytes read back from the disk, so the digest made during the download is compared
    // with an independent one.
    EXPECT_EQ(written->sha512, Sha512::hash(asBytes(content)));
}

TEST_F(HttpDownloadTaskTest, ResponseWithoutLengthReportsAnUnknownTotalOnTheSessionsThread) {
    const std::int64_t size = 2 * mebibyte + 5;
    // A chunked body announces no length up front, so the client can only report the total as
    // unknown.
    Server server = generatedServer(size, Server::Framing::chunked);
    delegate->keepAt = folder / "update.zip";

    download(server.url("/"), /*onMainQueue=*/false);

    ASSERT_TRUE(delegate->completion.has_value());
    EXPECT_FALSE(delegate->completion->has_value());
    ASSERT_FALSE(delegate->progress.empty());
    for (const auto& step : delegate->progress) EXPECT_EQ(step.expected, HttpDownloadDelegate::transferSizeUnknown);
    EXPECT_EQ(delegate->progress.back().total, size);
    for (auto thread : delegate->threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(holdsGeneratedStream(folder / "update.zip", size));
}

TEST_F(HttpDownloadTaskTest, FileNotMovedAwayIsRemovedAfterTheFinishEvent) {
    Server server = generatedServer(1000);
    download(server.url("/"));
    ASSERT_TRUE(delegate->finishedAt.has_value());
    // `keepAt` is unset here, so the delegate leaves the file in place and the task has to remove
    // it.
    EXPECT_FALSE(std::filesystem::exists(*delegate->finishedAt));
    EXPECT_TRUE(leftoverFiles().empty());
}

TEST_F(HttpDownloadTaskTest, HttpErrorStatusDeliversItsBodyAsTheFileAndNoError) {
    Server server([](const Server::Request&) { return Server::Response::text(404, "not here"); });
    delegate->keepAt = folder / "update.zip";
    download(server.url("/missing.zip"));
    ASSERT_TRUE(delegate->completion.has_value());
    // A 404 is a complete exchange and not a transport failure: the outer optional is set and the
    // inner one empty, so callers must look at the status themselves.
    EXPECT_FALSE(delegate->completion->has_value());
    EXPECT_EQ(delegate->statusAtCompletion, 404);
    EXPECT_EQ(folder.read("update.zip"), "not here");
}

TEST_F(HttpDownloadTaskTest, CancelDuringTheDownloadCompletesCancelledWithoutAFile) {
    Server server([](const Server::Request&) {
        Server::Response response;
        response.generatedBytes = 8 * mebibyte;
        // The server pauses after 2 MiB of its 8, so the body cannot be complete before the hook
        // cancels at 1 MiB.
        response.holdAfter = 2 * mebibyte;
        return response;
    });
    delegate->onProgress = [](HttpTask& task, std::int64_t total) {
        if (total >= mebibyte) task.cancel();
    };
    auto task = download(server.url("/"));

    ASSERT_TRUE(delegate->completion.has_value() && delegate->completion->has_value());
    EXPECT_EQ(**delegate->completion, HttpError::cancelledError());
    EXPECT_FALSE(task->writtenFileDigest().has_value());
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "finished"), 0);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "completed"), 1);
    // Shows that the cancel also closed the connection instead of only silencing the delegate.
    EXPECT_TRUE(server.waitForClientCloses(1));
    EXPECT_TRUE(leftoverFiles().empty());
}

TEST_F(HttpDownloadTaskTest, CancelAfterTheLastByteArrivedStillDropsTheFinishedFile) {
    // The whole body is likely in before the main queue sees its progress: the finished file and
    // the successful completion already queued must both give way to the cancellation.
    Server server = generatedServer(1001);
    delegate->onProgress = [](HttpTask& task, std::int64_t total) {
        // With a body of 1001 bytes this holds only once the last byte is counted, so the cancel
        // never comes earlier than that.
        if (total > 1000) task.cancel();
    };
    download(server.url("/"));

    ASSERT_TRUE(delegate->completion.has_value() && delegate->completion->has_value());
    EXPECT_EQ((*delegate->completion)->code, HttpError::cancelled);
    EXPECT_FALSE(delegate->finishedAt.has_value());
    EXPECT_TRUE(leftoverFiles().empty());
}

TEST_F(HttpDownloadTaskTest, CancelStopsWritingAtOnceWhileACompressedBodyInflates) {
    // 64 MiB once inflated, about 64 KiB on the wire: curl inflates all of it within one read of
    // the socket, so a cancel must take effect between the pieces it hands over.
    const std::int64_t inflated = 64 * mebibyte;
    // The body is compressed once, when the handler is created, and each response gets a copy.
    Server server([body = gzippedZeros(static_cast<std::size_t>(inflated))](const Server::Request&) {
        Server::Response response;
        response.headers = {{"Content-Encoding", "gzip"}};
        response.body = body;
        return response;
    });
    // The delegate runs on the session's thread, inside the transfer. A second name for the
    // temporary file keeps what reached the disk once the task removes it.
    const std::filesystem::path written = folder / "written";
    delegate->onProgress = [&](HttpTask& task, std::int64_t) {
        // The link exists from the first event on, so later events return here and the task is
        // cancelled once.
        if (std::filesystem::exists(written)) return;
        // The download's file is the only entry in the folder, so the first one is the right one.
        // Both names share one inode: bytes written after this point still show up in it, and
        // removing the temporary name leaves the data.
        std::filesystem::create_hard_link(std::filesystem::directory_iterator(temporary)->path(), written);
        task.cancel();
    };
    download(server.url("/"), /*onMainQueue=*/false);

    ASSERT_TRUE(delegate->completion.has_value() && delegate->completion->has_value());
    EXPECT_EQ(**delegate->completion, HttpError::cancelledError());
    ASSERT_TRUE(std::filesystem::exists(written));
    // The limit depends on the number and size of blocks and not on the 64 MiB body, so it would
    // be exceeded if inflating went on writing after the cancel.
    EXPECT_LE(std::filesystem::file_size(written), (CurlDownloadFile::blocksInFlight + 1) * CurlDownloadFile::blockSize);
    EXPECT_TRUE(leftoverFiles().empty());
}

TEST_F(HttpDownloadTaskTest, ConnectionLostMidBodyFailsWithoutAFile) {
    Server server([](const Server::Request&) {
        Server::Response response;
        response.generatedBytes = 3 * mebibyte;
        // The connection ends after 1,048,583 of 3,145,728 bytes, so part of the body is already
        // received when the transfer fails.
        response.closeAfter = mebibyte + 7;
        return response;
    });
    download(server.url("/"));
    ASSERT_TRUE(delegate->completion.has_value() && delegate->completion->has_value());
    EXPECT_EQ((*delegate->completion)->code, HttpError::networkConnectionLost);
    EXPECT_EQ((*delegate->completion)->localizedDescription, "The network connection was lost.");
    EXPECT_FALSE(delegate->finishedAt.has_value());
    EXPECT_TRUE(leftoverFiles().empty());
}

TEST_F(HttpDownloadTaskTest, UnwritableTemporaryFolderFailsTheTask) {
    Server server = generatedServer(10);
    // Removed after SetUp built the factory with this path, so creating the download's file is
    // what fails.
    std::filesystem::remove(temporary);
    download(server.url("/"));
    ASSERT_TRUE(delegate->completion.has_value() && delegate->completion->has_value());
    EXPECT_EQ((*delegate->completion)->code, HttpError::cannotCreateFile);
    // No request reached the server, which means the file is created before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

// Resident memory in bytes, from /proc.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    // The first two fields of statm are the total and the resident size in pages: 2,560 resident
    // pages of 4,096 bytes give 10,485,760 bytes. If the file cannot be read the result is 0.
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(HttpDownloadTaskTest, LargeDownloadStreamsToDiskInBoundedMemory) {
    const std::int64_t size = 512 * mebibyte;
    Server server = generatedServer(size);
    delegate->keepAt = folder / "update.zip";
    const std::int64_t before = residentBytes();
    std::int64_t peak = before;
    // Sampled on the session's thread at each progress event; the test reads the peak only after
    // download() has returned.
    delegate->onProgress = [&](HttpTask&, std::int64_t) { peak = std::max(peak, residentBytes()); };

    download(server.url("/"), /*onMainQueue=*/false);

    ASSERT_TRUE(delegate->completion.has_value());
    // Stops the test on a failed download, because file_size below throws when the file is
    // missing.
    ASSERT_FALSE(delegate->completion->has_value());
    // The allowance is an eighth of the 512 MiB body, so holding the body in memory would break it
    // while ordinary buffers fit.
    EXPECT_LT(peak - before, 64 * mebibyte) << "resident memory grew with the body";
    EXPECT_EQ(std::filesystem::file_size(folder / "update.zip"), static_cast<std::uintmax_t>(size));
    EXPECT_TRUE(holdsGeneratedStream(folder / "update.zip", size));
}

}  // namespace
}  // namespace norv
