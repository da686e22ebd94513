// XPC over a Unix-domain socket: a client and a service connection in this process over a
// socket pair, the caller check, and the client starting a real service from its bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpc.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "adapters/linux/xpc/UnixSocketXpcClientConnection.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcServiceConnection.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "support/FakeCodeSigning.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestPrograms.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Answer = std::variant<std::optional<std::string>, PlatformError>;

// `Echo` below answers the first two selectors. The tests against a real service process also send
// `crash`, `pid` and `hold`. `shout:reply:` is left out on purpose: a test sends it to see the
// proxy turn it down.
const XpcInterface echoInterface{"EchoProtocol", {"echo:reply:", "silence:reply:", "crash:reply:", "pid:reply:", "hold:reply:"}};

// The answers of messages, as they arrive on the connection's threads.
class Answers {
public:
    // The callback keeps a bare `this`, so the `Answers` object has to outlive whatever connection
    // may still call it.
    XpcReply reply() {
        return [this](std::optional<std::string> text) { add(std::move(text)); };
    }
    // Errors go into the same list as replies, so `await` counts both, and a message that got a
    // reply and an error would show up as one answer too many.
    XpcConnection::ErrorHandler errorHandler() {
        return [this](const PlatformError& error) { add(error); };
    }
    // All answers once there are `count`; fails the test when they do not come.
    std::vector<Answer> await(std::size_t count) {
        // The count covers the object's whole life, not the answers since the last call: a test
        // that has already taken one answer waits for 2 to get the next. The result is a copy made
        // under the lock, so late arrivals cannot change it while a test reads it.
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_.size() >= count; }))
            << answers_.size() << " of " << count << " answers";
        return answers_;
    }

private:
    void add(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Answer> answers_;
};

// The whole error a client should report when the service's side ends before a reply. Tests
// compare domain, code and text at once.
PlatformError interrupted(const std::string& service) {
    return {"NSCocoaErrorDomain", 4097, "The connection to service named " + service + " was interrupted."};
}

// Replies from this process, served by an echo object as the real service does.
class Echo final : public XpcExportedObject {
public:
    // An empty optional is still a reply, one without text, and is counted apart from an error. A
    // selector other than these two returns without calling `reply`.
    void invoke(std::string_view selector, std::string argument, XpcReply reply) override {
        if (selector == "echo:reply:") reply("echo " + argument);
        if (selector == "silence:reply:") reply(std::nullopt);
    }
};

class InProcessXpcTest : public ::testing::Test {
protected:
    // A client whose service is the other end of a socket pair, served here on a thread.
    std::shared_ptr<UnixSocketXpcClientConnection> connect(std::optional<std::string> requirement = std::nullopt) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UnixSocketXpcSenderReader::passCredentials(ends[1]);  // as the client does before starting a service
        // The thread goes on after `connect` returns, so the socket number and the requirement are
        // copied into it. The fixture's `callerCheck` is reached through `this`, which is why the
        // destructor has to join first.
        service_ = std::thread([this, socket = ends[1], requirement] {
            UnixSocketXpcServiceConnection connection{FileDescriptor(socket), callerCheck};
            if (requirement) connection.setCodeSigningRequirement(*requirement);
            connection.setExportedInterface(echoInterface);
            connection.setExportedObject(std::make_shared<Echo>());
            connection.resume();
            // Blocks this thread until the conversation ends, for instance when the client is
            // invalidated or a caller is refused.
            connection.serve();
        });
        // Instead of launching a program, the starter hands over the other end of the pair. It
        // copies the number because `ends` is gone once `connect` has returned.
        auto client = std::make_shared<UnixSocketXpcClientConnection>(
            "com.test.echo", [socket = ends[0]]() -> Expected<UnixSocketXpcClientConnection::Service, int> {
                return UnixSocketXpcClientConnection::Service{socket, 0};
            });
        client->setRemoteObjectInterface(echoInterface);
        client->resume();
        return client;
    }
    // Joining here, before the members are destroyed, keeps `callerCheck` and `codeSigning` alive
    // for as long as the service thread uses them. A thread still joinable at its own destruction
    // would terminate the whole test program. The tests' local client is gone by now, so the
    // service is not left waiting for it.
    ~InProcessXpcTest() override {
        if (service_.joinable()) service_.join();
    }

    FakeCodeSigning codeSigning;
    std::optional<fs::path> callerExecutable;  // none: the caller runs from no bundle at all
    // The lambda reads `callerExecutable` when a check runs, so a test can set it after
    // construction. It has to do so before `connect`, as the service thread reads it without a
    // lock. The members it depends on are declared above it and so are built first.
    UnixSocketXpcCallerCheck callerCheck{codeSigning, ::getuid(), [this](ProcessIdentifier) { return callerExecutable; }};
    std::thread service_;
};

TEST_F(InProcessXpcTest, EveryMessageGetsItsOwnReplyOnce) {
    auto client = connect();
    Answers answers;
    auto proxy = client->remoteObjectProxyWithErrorHandler(answers.errorHandler());
    std::vector<std::thread> senders;
    // Four threads share one proxy. Their numbers run 0-24, 100-124, 200-224 and 300-324, so the
    // 100 texts all differ and a lost, doubled or swapped reply changes the result.
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) proxy->invoke("echo:reply:", std::to_string(t * 100 + i), answers.reply());
        });
    }
    for (auto& sender : senders) sender.join();
    proxy->invoke("silence:reply:", "", answers.reply());

    // 100 echoes and the one reply without text.
    auto received = answers.await(101);
    client->invalidate();
    // A multiset keeps duplicates, so a text delivered twice in place of another is noticed. Order
    // is not compared, since the four senders interleave freely.
    std::multiset<std::string> texts;
    int none = 0;
    for (const auto& answer : received) {
        ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer));
        const auto& text = std::get<std::optional<std::string>>(answer);
        // Both branches are cast to void because `insert` and `++` give different types, which the
        // conditional operator could not join.
        text ? static_cast<void>(texts.insert(*text)) : static_cast<void>(++none);
    }
    EXPECT_EQ(none, 1);
    std::multiset<std::string> expected;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) expected.insert("echo " + std::to_string(t * 100 + i));
    }
    EXPECT_EQ(texts, expected);
    // Invalidating with nothing waiting runs no handler.
    EXPECT_EQ(answers.await(101).size(), 101u);
}

TEST_F(InProcessXpcTest, ACallerThatFailsTheRequirementGetsNoReplyAndSeesTheConnectionFail) {
    // Set before `connect`, whose thread reads it. A path outside any bundle leaves nothing whose
    // signature could meet the requirement.
    callerExecutable = fs::path("/usr/local/bin/intruder");  // in no bundle
    auto client = connect("anchor apple generic");
    Answers answers;
    client->remoteObjectProxyWithErrorHandler(answers.errorHandler())->invoke("echo:reply:", "hello", answers.reply());
    const auto received = answers.await(1);
    // Exactly one answer: the error alone, with no reply beside it. If a reply had come instead,
    // `std::get` would throw and fail the test.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(std::get<PlatformError>(received[0]), interrupted("com.test.echo"));
}

TEST_F(InProcessXpcTest, RemoteObjectsNeedARemoteInterfaceAndSendOnlyItsSelectors) {
    auto client = connect();
    // With no interface set there is no proxy to hand out. The null starter shows that asking for
    // one does not try to start a service.
    UnixSocketXpcClientConnection bare("com.test.echo", nullptr);
    EXPECT_EQ(bare.remoteObjectProxyWithErrorHandler([](const PlatformError&) {}), nullptr);

    Answers answers;
    auto proxy = client->remoteObjectProxyWithErrorHandler(answers.errorHandler());
    EXPECT_TRUE(proxy->conformsToProtocol("EchoProtocol"));
    EXPECT_FALSE(proxy->conformsToProtocol("NorvUpdaterProtocol"));
    // The selector is not in `echoInterface`, so the message ends in the error handler with 4099,
    // the code that invalidated connections give too, and not with the 4097 of an interruption.
    proxy->invoke("shout:reply:", "x", answers.reply());
    const auto received = answers.await(1);
    EXPECT_EQ(std::get<PlatformError>(received[0]).code, 4099);
    client->invalidate();
}

// Another process writes to the socket of an admitted caller: a child that kept the client's end
// of the socket pair, and so could read the service's challenge, while its parent, the process
// that made the pair, is the admitted caller.
struct IntruderCase {
    const char* name;
    bool split;              // the intruder writes the first half of a frame, the caller the rest
    bool intruderEndsFirst;  // gone before the service reads, its number now taken to be the caller's
};

// Echoes, holding its first answer until the test lets it go, so that the service reads the
// next frame only then.
class HeldEcho final : public XpcExportedObject {
public:
    // The first call announces itself and then sleeps until `release`. Waiting gives up the mutex,
    // so `release` can take it. Later calls find `entered_` set and answer at once, so a second
    // frame let through by mistake would show as an answer and not as a hang.
    void invoke(std::string_view, std::string argument, XpcReply reply) override {
        std::unique_lock lock(mutex_);
        if (!entered_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        reply("echo " + argument);
    }
    void awaitFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    // The flag stays set, so letting go before the first call has begun to wait is not lost.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// Builds the bytes of a frame in memory so that a test can cut them in two: a four-byte length,
// highest byte first, then the payload. A payload of 300 bytes (0x12C) gets the prefix 00 00 01
// 2C.
std::string framed(const UnixSocketXpcWire::Request& request) {
    const std::string payload = UnixSocketXpcWire::encode(request);
    const auto size = static_cast<std::uint32_t>(payload.size());
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           payload;
}

// The signature of the one bundle passes, so whether a caller is admitted depends on its process
// number being in `admitted`. The `TEST_F` cases on this fixture run without a parameter and must
// not call `GetParam`.
class ForeignSenderXpcTest : public ::testing::TestWithParam<IntruderCase> {
protected:
    ForeignSenderXpcTest() {
        FakeCodeSigning::Answer signature;
        signature.validityStatus = 0;
        codeSigning.setAnswer("/A/NORV.app", signature);
    }

    // Called from the service's thread while the test may be changing the set, hence the lock. A
    // caller of this method must not hold `mutex` already.
    bool isAdmitted(ProcessIdentifier process) {
        std::lock_guard lock(mutex);
        return admitted.count(process) != 0;
    }

    FakeCodeSigning codeSigning;
    std::mutex mutex;
    std::set<ProcessIdentifier> admitted{::getpid()};
    // A process outside the set is reported as having no executable, which the check refuses as
    // soon as a requirement is set.
    UnixSocketXpcCallerCheck callerCheck{codeSigning, ::getuid(), [this](ProcessIdentifier process) {
                                             return isAdmitted(process) ? std::optional<fs::path>("/A/NORV.app/Contents/MacOS/NORV")
                                                                        : std::nullopt;
                                         }};
};

// The caller's first message is held inside `HeldEcho` while a forked child puts its bytes into
// the same socket. Once the first message is let go, the service should answer it, then meet the
// foreign bytes and end without a second answer.
TEST_P(ForeignSenderXpcTest, ItsFrameIsRefusedAfterTheCallersOwnIsAnswered) {
    const auto& intruder = GetParam();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const FileDescriptor client(ends[0]);
    FileDescriptor service(ends[1]);
    ASSERT_TRUE(UnixSocketXpcSenderReader::passCredentials(service.get()));
    auto echo = std::make_shared<HeldEcho>();
    std::thread serving([&] {
        UnixSocketXpcServiceConnection connection{std::move(service), callerCheck};
        connection.setCodeSigningRequirement("req");
        connection.setExportedInterface(echoInterface);
        connection.setExportedObject(echo);
        connection.resume();
        connection.serve();
    });
    UnixSocketXpcWire::FrameReader replies(client.get());
    // The service speaks first. Its greeting carries the challenge that the requests below have to
    // repeat.
    const auto greeting = replies.next();
    const auto challenge = greeting ? UnixSocketXpcWire::decodeChallenge(*greeting) : std::nullopt;
    ASSERT_TRUE(challenge.has_value());

    ASSERT_TRUE(UnixSocketXpcWire::sendFrame(client.get(), UnixSocketXpcWire::encode(UnixSocketXpcWire::Request{
                                                               1, "EchoProtocol", "echo:reply:", "caller", *challenge})));
    // From here the service's thread sits inside the exported object, so whatever is written next
    // stays in the socket until `release`.
    echo->awaitFirst();
    // This pipe keeps the child alive: it blocks reading until no write end is open. The child
    // closes its own copy of the write end, or its read would never finish.
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    // The intruder knows the challenge: it could read everything the caller could.
    const std::string frame = framed({2, "EchoProtocol", "echo:reply:", "intruder", *challenge});
    // Both strings are made before the fork. Allocating in the child of a threaded process could
    // wait forever for a lock that another thread held at that moment.
    const std::string intruderPart = intruder.split ? frame.substr(0, frame.size() / 2) : frame;
    // The child inherits the client's end although it is marked close-on-exec, because it never
    // calls exec.
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork: write, wait to be let go, end.
        ::close(release[1]);
        const bool sent = ::write(client.get(), intruderPart.data(), intruderPart.size()) ==
                          static_cast<ssize_t>(intruderPart.size());
        char done = 0;
        if (sent && !intruder.intruderEndsFirst) (void)::read(release[0], &done, 1);
        ::_exit(sent ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::close(release[0]);
    if (intruder.intruderEndsFirst) {
        int status = 0;
        // Waiting for the child proves that its bytes are written and that the process is gone
        // before the service looks at them.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::lock_guard lock(mutex);
        // From now on a lookup of the dead child's number finds an admitted executable, as if the
        // number had passed to the caller. The refusal therefore has to rest on something other
        // than that lookup.
        admitted.insert(child);
    } else {
        // The intruder's bytes are in before the caller's rest.
        ASSERT_TRUE(eventually([&] {
            // `TIOCOUTQ` tells how much written data the other end has not read yet. The service
            // is held, so the count cannot shrink, and reaching the size of the part means the
            // child's write has landed. Should the call fail, the zero just keeps the poll going.
            int queued = 0;
            ::ioctl(client.get(), TIOCOUTQ, &queued);
            return queued >= static_cast<int>(intruderPart.size());
        }));
    }
    if (intruder.split) {
        // The admitted caller completes the frame, so its last bytes come from a process that
        // passes and its first bytes from one that does not.
        const std::string rest = frame.substr(intruderPart.size());
        ASSERT_EQ(::write(client.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    }
    echo->release();

    const auto first = replies.next();
    const auto second = replies.next();
    ::shutdown(client.get(), SHUT_WR);  // a service that went on serving stops now
    // Joined before the checks below, since a failed `ASSERT` returns at once and must not leave
    // the thread running on this function's locals.
    serving.join();
    ::close(release[1]);
    // The child that ended first was already collected by `waitpid` above, and a second wait would
    // find no such child. The others end now that the pipe's write end is closed.
    if (!intruder.intruderEndsFirst) waitForChild(child);

    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(UnixSocketXpcWire::decodeReply(*first)->text, "echo caller");
    // The message is evaluated only when the comparison fails, and then `second` holds a value, so
    // it can be dereferenced.
    EXPECT_EQ(second, std::nullopt) << "answered: " << *second;
}

// The names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Intruders, ForeignSenderXpcTest,
                         ::testing::Values(IntruderCase{"WholeFrame", false, false}, IntruderCase{"HalfAFrame", true, false},
                                           IntruderCase{"EndedSender", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame of the admitted caller that was written before the service sent its challenge (as by a
// process that then became the caller by exec) carries no challenge, or an old one.
TEST_F(ForeignSenderXpcTest, AFrameWrittenBeforeTheChallengeIsNotHeard) {
    for (const std::string& carried : {std::string(), std::string(64, '0')}) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const FileDescriptor client(ends[0]);
        FileDescriptor service(ends[1]);
        ASSERT_TRUE(UnixSocketXpcSenderReader::passCredentials(service.get()));
        // Written before the connection object exists. The small frame fits into the socket's
        // buffer, so sending does not need a reader at the other end.
        ASSERT_TRUE(UnixSocketXpcWire::sendFrame(client.get(), UnixSocketXpcWire::encode(UnixSocketXpcWire::Request{
                                                                   1, "EchoProtocol", "echo:reply:", "early", carried})));
        UnixSocketXpcServiceConnection connection{std::move(service), callerCheck};
        connection.setCodeSigningRequirement("req");
        connection.setExportedInterface(echoInterface);
        connection.setExportedObject(std::make_shared<Echo>());
        connection.resume();
        // Runs on the test's own thread while the client's end stays open, so it returns because
        // the frame is refused and not because the client left.
        connection.serve();

        UnixSocketXpcWire::FrameReader replies(client.get());
        const auto greeting = replies.next();
        ASSERT_TRUE(greeting && UnixSocketXpcWire::decodeChallenge(*greeting)) << "carried '" << carried << "'";
        // The carried value must not happen to equal the new challenge, or the refusal would prove
        // nothing.
        EXPECT_NE(*UnixSocketXpcWire::decodeChallenge(*greeting), carried);
        EXPECT_EQ(replies.next(), std::nullopt) << "carried '" << carried << "'";
    }
}

// The maker of the socket is checked before the service says anything: a maker that does not
// pass learns no challenge.
TEST_F(ForeignSenderXpcTest, AMakerOfTheSocketThatIsRefusedGetsNoChallenge) {
    {
        // The inner block frees the mutex before `serve`, whose caller check locks it again
        // through `isAdmitted`. Holding it any longer would deadlock this thread.
        std::lock_guard lock(mutex);
        admitted.clear();
    }
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const FileDescriptor client(ends[0]);
    UnixSocketXpcServiceConnection connection{FileDescriptor(ends[1]), callerCheck};
    connection.setCodeSigningRequirement("req");
    connection.setExportedInterface(echoInterface);
    connection.setExportedObject(std::make_shared<Echo>());
    connection.resume();
    connection.serve();
    // No greeting, just the end of the stream. `connection` is still in scope, so the end has to
    // come from the service giving up the socket, not from the object's destruction.
    EXPECT_EQ(UnixSocketXpcWire::FrameReader(client.get()).next(), std::nullopt);
}

// One row of the caller check: who calls, what is required, what the lookup and the signature say,
// and the verdict. An empty `executable` means that the lookup finds none for the process.
struct CallerCase {
    const char* name;
    uid_t user;
    std::optional<std::string> requirement;
    std::optional<std::string> executable;
    std::optional<OSStatus> validity;  // none: the bundle has no signature at all
    bool admitted;
};

TEST(UnixSocketXpcCallerCheckTest, AdmitsTheSameUserFromABundleThatMeetsTheRequirement) {
    const uid_t me = ::getuid();
    // The last row passes and the other rows with a requirement each spoil one thing in it. The
    // first row has no requirement, so the user alone causes the refusal. The second has neither
    // executable nor signature and still passes, because without a requirement the same user is
    // enough.
    const std::vector<CallerCase> cases{
        {"other user", me + 1, std::nullopt, "/A/NORV.app/Contents/MacOS/NORV", 0, false},
        {"no requirement", me, std::nullopt, std::nullopt, std::nullopt, true},
        {"gone process", me, "req", std::nullopt, 0, false},
        {"outside a bundle", me, "req", "/usr/bin/NORV", 0, false},
        {"not signed", me, "req", "/A/NORV.app/Contents/MacOS/NORV", std::nullopt, false},
        {"requirement not met", me, "req", "/A/NORV.app/Contents/MacOS/NORV", CodeSigningStatus::requirementFailed,
         false},
        {"requirement met", me, "req", "/A/NORV.app/Contents/MacOS/NORV", 0, true}};
    for (const auto& c : cases) {
        FakeCodeSigning codeSigning;
        if (c.validity) {
            FakeCodeSigning::Answer answer;
            answer.validityStatus = *c.validity;
            codeSigning.setAnswer("/A/NORV.app", answer);
        }
        const auto executable = c.executable ? std::optional<fs::path>(*c.executable) : std::nullopt;
        UnixSocketXpcCallerCheck check(codeSigning, me, [&](ProcessIdentifier) { return executable; });
        // The process number is arbitrary, since the lookup above ignores it and returns the row's
        // executable.
        EXPECT_EQ(check.admits({4242, c.user}, c.requirement), c.admitted) << c.name;
        if (c.admitted && c.requirement) {
            // The signature is asked for once, and for the bundle, not the program:
            // /A/NORV.app/Contents/MacOS/NORV leads to /A/NORV.app.
            ASSERT_EQ(codeSigning.validityCalls().size(), 1u);
            EXPECT_EQ(codeSigning.validityCalls()[0].path, "/A/NORV.app");
            EXPECT_EQ(codeSigning.validityCalls()[0].requirement, c.requirement);
        }
        // Checked for refused rows too: each way out of `admits` has to release the signing
        // objects it obtained.
        EXPECT_EQ(codeSigning.liveObjects(), 0) << c.name;
    }
}

// The client starts the service from its own bundle, as a process of its own.
class ServiceProcessXpcTest : public ::testing::Test {
protected:
    ServiceProcessXpcTest() : app(TestBundleBuilder::application(folder.path(), "com.test.host")) {
        const fs::path executable = UnixSocketXpc::serviceExecutable(app.path(), service);
        // `copy_file` fails when its target exists, so whatever the builder put there is removed
        // first.
        fs::remove(executable);
        fs::copy_file(testProgram("norv_test_xpc_service"), executable);
    }

    std::shared_ptr<XpcConnection> connect() {
        auto connection = xpc.connectionToService(service);
        connection->setRemoteObjectInterface(echoInterface);
        connection->resume();
        return connection;
    }
    // `expected` counts every answer since the fixture was made, because `answers` is shared by
    // all messages of a test. The second message passes 2, and `back()` is then its answer.
    std::vector<Answer> send(XpcConnection& connection, const std::string& selector, std::size_t expected = 1) {
        connection.remoteObjectProxyWithErrorHandler(answers.errorHandler())->invoke(selector, "hello", answers.reply());
        return answers.await(expected);
    }

    // The order of these members matters: `app` is built inside `folder`, and `xpc` takes the path
    // of `app`.
    const std::string service = "com.test.host.updater";
    TemporaryFolder folder;
    TestBundleBuilder app;
    FakeCodeSigning codeSigning;
    UnixSocketXpc xpc{app.path(), codeSigning};
    Answers answers;
};

TEST_F(ServiceProcessXpcTest, TheServiceRepliesAndSeesThisProcessAsItsCaller) {
    auto connection = connect();
    EXPECT_EQ(std::get<std::optional<std::string>>(send(*connection, "echo:reply:").back()), "echo hello");
    // The service answers with the process number it sees for its caller, which has to be this
    // test process.
    EXPECT_EQ(std::get<std::optional<std::string>>(send(*connection, "pid:reply:", 2).back()), std::to_string(::getpid()));
    EXPECT_GT(connection->processIdentifier(), 0);
    connection->invalidate();
}

TEST_F(ServiceProcessXpcTest, AServiceThatEndsBeforeReplyingInterruptsTheMessage) {
    auto connection = connect();
    EXPECT_EQ(std::get<PlatformError>(send(*connection, "crash:reply:").back()), interrupted(service));
}

TEST_F(ServiceProcessXpcTest, InvalidatingFailsTheMessagesStillWaiting) {
    auto connection = connect();
    // Sent directly, because `send` would wait for an answer before the connection could be
    // invalidated.
    connection->remoteObjectProxyWithErrorHandler(answers.errorHandler())->invoke("hold:reply:", "", answers.reply());
    connection->invalidate();
    const auto error = std::get<PlatformError>(answers.await(1).back());
    EXPECT_EQ(error.code, 4099);
    EXPECT_EQ(error.localizedDescription, "The connection to service named " + service + " was invalidated.");
    // Later messages fail the same way.
    EXPECT_EQ(std::get<PlatformError>(send(*connection, "echo:reply:", 2).back()).code, 4099);
}

TEST_F(ServiceProcessXpcTest, AMissingServiceFailsAsInvalid) {
    // Removed before the first message. `connect` still returns a connection, and the failed start
    // reaches the test through the message's error handler, with the system's reason in the text.
    fs::remove(UnixSocketXpc::serviceExecutable(app.path(), service));
    auto connection = connect();
    EXPECT_EQ(std::get<PlatformError>(send(*connection, "echo:reply:").back()),
              (PlatformError{"NSCocoaErrorDomain", 4099,
                             "The connection to service named " + service +
                                 " was invalidated: the service could not start (No such file or directory)."}));
}

TEST_F(ServiceProcessXpcTest, AServiceRequiringASignatureRefusesACallerOutsideAnyBundle) {
    // Written before the service is started. The client sees the refusal as an interruption, the
    // same error as when the service crashes.
    app.file("Contents/XPCServices/" + service + ".xpc/Contents/Resources/requirement", "anchor apple generic");
    auto connection = connect();
    EXPECT_EQ(std::get<PlatformError>(send(*connection, "echo:reply:").back()), interrupted(service));
}

TEST(UnixSocketXpcWireTest, ReadsOnlyWellFormedMessages) {
    using namespace UnixSocketXpcWire;
    // The byte 0xFF is not valid UTF-8, and a message holding it must still encode and decode.
    const auto request = decodeRequest(encode(Request{7, "P", "s:", "arg \xff", "c0ffee"}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 7u);
    EXPECT_EQ(request->selector, "s:");
    EXPECT_EQ(request->challenge, "c0ffee");
    // A request without a challenge is well formed and gets an empty one. Refusing it is left to
    // the connection.
    EXPECT_EQ(decodeRequest(R"({"id":1,"interface":"P","selector":"s:","argument":""})")->challenge, "");
    EXPECT_EQ(decodeChallenge(encodeChallenge("c0ffee")), "c0ffee");
    EXPECT_EQ(decodeReply(encode(Reply{3, std::nullopt}))->text, std::nullopt);
    EXPECT_EQ(decodeReply(encode(Reply{3, "text"}))->text, "text");
    // Each text has to fail all three decoders. The last one looks like a request but lacks its
    // argument.
    for (const char* malformed : {"", "[]", R"({"id":-1,"reply":null})", R"({"id":1})", R"({"id":1,"reply":5})",
                                  R"({"id":1,"interface":"P","selector":"s:"})"}) {
        EXPECT_FALSE(decodeReply(malformed)) << malformed;
        EXPECT_FALSE(decodeRequest(malformed)) << malformed;
        EXPECT_FALSE(decodeChallenge(malformed)) << malformed;
    }
    // A challenge may be absent from a request, but one of the wrong type spoils it. In a greeting
    // an empty challenge is an error.
    EXPECT_FALSE(decodeRequest(R"({"id":1,"interface":"P","selector":"s:","argument":"","challenge":7})"));
    EXPECT_FALSE(decodeChallenge(R"({"challenge":""})"));
}

TEST(UnixSocketXpcWireTest, AFrameLargerThanAnyMessageEndsTheReading) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const FileDescriptor writer(ends[0]);
    const FileDescriptor reading(ends[1]);
    ASSERT_TRUE(UnixSocketXpcWire::sendFrame(writer.get(), "first"));
    // A length prefix of 0x7FFFFFFF, about 2 GiB, with no payload after it. The writer stays open,
    // so a reader that believed the length would wait for the rest. `next` has to give up on the
    // prefix alone, after still delivering the good frame before it.
    const unsigned char huge[] = {0x7f, 0xff, 0xff, 0xff};
    ASSERT_EQ(::send(writer.get(), huge, sizeof huge, 0), 4);
    UnixSocketXpcWire::FrameReader reader(reading.get());
    EXPECT_EQ(reader.next(), "first");
    EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace norv
