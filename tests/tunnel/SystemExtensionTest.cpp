/*
 * Drives the extension gate through fakes of every port it uses and checks what its callers are
 * told, what it logs and which requests it submits. A test registers callers with `wait`, plays
 * the system by answering a request with finish, fail, needsApproval or foundProperties, then
 * reads `events`, the log and the gate's own state. Nothing is answered until the test does so,
 * which lets it look at the gate between a request and its outcome. The extension's identifier
 * follows the engine, and the engine is decided for the whole process, so the fixture installs one
 * before it makes a gate and resets it afterwards.
 */
#include "tunnel/SystemExtension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturingLog.h"
#include "support/FakeAlerts.h"
#include "support/FakeBundle.h"
#include "support/FakeSystemExtensions.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeWindows.h"
#include "support/FakeWorkspace.h"
#include "tunnel/TunnelEngine.h"

namespace norv {
namespace {

using Kind = SystemExtensionRequest::Kind;
using Strings = std::vector<std::string>;

// `sheet()` finds the approval sheet by this text, which tells it apart from the alert about the
// bundle's location.
constexpr const char* approvalMessage = "Allow NORV's network extension in System Settings to connect";
constexpr const char* firstLocation = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
constexpr const char* secondLocation = "x-apple.systempreferences:com.apple.preference.security?General";

// The short default description keeps expected texts readable: code 14 is described as "code 14:
// D".
PlatformError extensionError(std::int64_t code, std::string description = "D") {
    return {std::string(OSSystemExtensionErrorDomain), code, std::move(description)};
}

// The flags are not in the order of the struct: `uninstalling` comes before `awaitingApproval`
// here, because more cases set it. So copy("2.0.7", "41", true, true) is an enabled copy that is
// being uninstalled, not one that awaits approval.
SystemExtensionProperties copy(std::string shortVersion, std::string version, bool enabled, bool uninstalling = false,
                               bool awaitingApproval = false) {
    // The struct takes awaitingApproval before uninstalling; both are bools, so a swap here would
    // compile and silently change the cases.
    return {std::move(shortVersion), std::move(version), enabled, awaitingApproval, uninstalling};
}

class SystemExtensionTest : public ::testing::Test {
protected:
    // Version 15 selects the SDK engine. The window is made the main one because the gate needs a
    // window to put its sheets on; tests about a missing window take it away again.
    explicit SystemExtensionTest(OperatingSystemVersion system = {15, 0, 0}) {
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(system));
        window = windows->add("main");
        windows->setMainWindow(window);
        gate = SystemExtension::create({extensions, log, bundle, alerts, windows, workspace});
    }
    // Leaves no engine behind, so the next test decides its own.
    ~SystemExtensionTest() override { TunnelEngine::resetForTesting(); }

    // A caller of the gate whose callbacks write "<name> approval" and "<name> ready" or
    // "<name> failed: <text>" into `events`.
    void wait(const std::string& name) {
        // The name is captured by value, because the callbacks run after `wait` has returned,
        // unless the gate already has an answer.
        gate->ensureActive([this, name] { events.push_back(name + " approval"); },
                           [this, name](const SystemExtension::Outcome& outcome) {
                               events.push_back(outcome.isReady() ? name + " ready"
                                                                  : name + " failed: " + outcome.failureText());
                           });
    }

    // The latest activation submitted, also after it was answered. A test that needs an earlier
    // one must keep it before the next is submitted.
    std::shared_ptr<SystemExtensionRequest> activation() const { return extensions->lastActivation(); }
    std::shared_ptr<FakeAlert> sheet() const { return alerts->withMessage(approvalMessage); }
    Strings sysextLines() const { return log->linesStartingWith("[sysext]"); }

    // The ports are initialised before the constructor's body runs, so the gate can be made there.
    // A gate keeps the ports it was given: a test that replaces one of these must also make a new
    // gate.
    std::shared_ptr<FakeSystemExtensions> extensions = std::make_shared<FakeSystemExtensions>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeWindow> window;
    std::shared_ptr<SystemExtension> gate;
    // What the callers were told, in the order they were told it; the order is part of several
    // expectations.
    Strings events;
};

class LegacySystemExtensionTest : public SystemExtensionTest {
protected:
    // A version 14 system selects the legacy engine, which has an extension identifier of its own.
    LegacySystemExtensionTest() : SystemExtensionTest({14, 6, 1}) {}
};

// ---- the gate ----

TEST_F(SystemExtensionTest, WaitersShareOneActivationAndItsOutcomeInOrder) {
    wait("first");
    wait("second");
    // The second caller joins the request of the first instead of submitting another.
    EXPECT_EQ(extensions->submitted().size(), 1u);
    EXPECT_EQ(activation()->identifier(), "com.brenhold.norv.sdk-xray");
    EXPECT_EQ(sysextLines(), Strings{"[sysext] activation requested (connect) for com.brenhold.norv.sdk-xray from "
                                     "/Applications/NORV.app"});
    EXPECT_TRUE(events.empty());

    // One result answers both callers in the order they came, and leaves neither a request in
    // flight nor a waiter.
    extensions->finish(activation(), SystemExtensionResult::completed);
    EXPECT_EQ(events, (Strings{"first ready", "second ready"}));
    EXPECT_TRUE(gate->active());
    EXPECT_EQ(gate->inFlight(), nullptr);
    EXPECT_EQ(gate->waiterCount(), 0u);
    EXPECT_EQ(log->lines().back(), "[sysext] active");

    // Once active, the gate answers before it returns, and asks and logs nothing more.
    log->clear();
    wait("later");
    EXPECT_EQ(events.back(), "later ready");
    EXPECT_EQ(extensions->submitted().size(), 1u);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(LegacySystemExtensionTest, TheLegacyEngineActivatesItsOwnExtension) {
    EXPECT_EQ(SystemExtension::identifier(), "com.brenhold.norv.tunnel");
    // Not only the static identifier but also the request that is submitted must name the legacy
    // extension.
    wait("connect");
    EXPECT_EQ(activation()->identifier(), "com.brenhold.norv.tunnel");
}

TEST_F(SystemExtensionTest, ResultNumbersDecideTheOutcome) {
    struct Case {
        std::int64_t result;
        std::string line;
        std::string event;
        bool active;
    };
    // Of these results only 1 fails the caller. The numbers without a name, 7 and -2, are logged
    // as they are and still count as success, so the gate becomes active.
    const std::vector<Case> cases{
        {0, "[sysext] active", "w ready", true},
        {1, "[sysext] will complete after a reboot",
         "w failed: system extension: restart the Mac to finish installing it", false},
        {7, "[sysext] finished with result 7", "w ready", true},
        {-2, "[sysext] finished with result -2", "w ready", true},
    };
    for (const Case& c : cases) {
        // Each case needs a new gate, since one that is active would answer at once and submit
        // nothing. The fake is shared, so `activation()` must give the request of the current
        // case.
        gate = SystemExtension::create({extensions, log, bundle, alerts, windows, workspace});
        events.clear();
        log->clear();
        wait("w");
        extensions->finish(activation(), c.result);
        EXPECT_EQ(log->lines().back(), c.line) << c.result;
        EXPECT_EQ(events, Strings{c.event}) << c.result;
        EXPECT_EQ(gate->active(), c.active) << c.result;
        EXPECT_EQ(gate->inFlight(), nullptr) << c.result;
    }
}

// The restart answer ends the request without making the gate active. The next caller therefore
// starts a second activation and waits for that one alone.
TEST_F(SystemExtensionTest, AfterARestartAnswerTheNextCallerSubmitsAgain) {
    wait("first");
    extensions->finish(activation(), SystemExtensionResult::willCompleteAfterReboot);
    wait("second");
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 2u);
    EXPECT_EQ(gate->waiterCount(), 1u);
}

TEST_F(SystemExtensionTest, ACompletionThatPassesTheGateAgainMeetsTheNewState) {
    // After a failure: a new waiter and a new activation.
    gate->ensureActive([] {}, [this](const SystemExtension::Outcome&) { wait("retry"); });
    // The failure callback calls the gate again from inside. The old request and its waiters must
    // be gone by then, or "retry" would join a request that has already ended and would not be
    // answered.
    extensions->fail(activation(), extensionError(11));
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 2u);
    EXPECT_EQ(gate->waiterCount(), 1u);

    // After success: ready at once, within the completion.
    gate->ensureActive([] {}, [this](const SystemExtension::Outcome&) { wait("again"); });
    extensions->finish(activation(), SystemExtensionResult::completed);
    // The waiters are answered in order: "retry" was waiting already, and the next completion
    // calls `wait("again")`, which is answered on the spot because the gate is active by then.
    EXPECT_EQ(events, (Strings{"retry ready", "again ready"}));
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 2u);
}

TEST_F(SystemExtensionTest, OnlyAFailureOfTheRequestInFlightFinishesTheWaiters) {
    wait("first");
    // Kept now, because `activation()` gives the second request once "second" has submitted it.
    auto stale = activation();
    extensions->finish(stale, SystemExtensionResult::willCompleteAfterReboot);
    wait("second");
    events.clear();

    // The failure belongs to a request that has ended. It is logged, but "second" waits for
    // another request and must hear nothing of it.
    extensions->fail(stale, extensionError(12, "superseded"));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log->lines().back(), "[sysext] FAILED: requestSuperseded: superseded");
    EXPECT_NE(gate->inFlight(), nullptr);

    // The same kind of answer for the current request does reach the waiter, with the text that
    // was logged behind the prefix "system extension: ".
    extensions->fail(activation(), extensionError(11, "The request was canceled."));
    EXPECT_EQ(events, Strings{"second failed: system extension: requestCanceled: The request was canceled."});
    EXPECT_EQ(log->lines().back(), "[sysext] FAILED: requestCanceled: The request was canceled.");
    EXPECT_FALSE(gate->active());
}

TEST_F(SystemExtensionTest, TheReplacementQuestionIsAlwaysAnsweredReplace) {
    wait("connect");
    // The installed copy is newer than the one offered, 3.0 against 2.0.7, and is replaced all the
    // same. The question is no outcome, so the caller goes on waiting.
    auto answer = extensions->askReplacement(activation(), copy("3.0", "50", true), copy("2.0.7", "41", true));
    EXPECT_EQ(answer, SystemExtensionReplacementAction::replace);
    EXPECT_EQ(log->lines().back(), "[sysext] replacing 3.0 (50) with 2.0.7 (41)");
    EXPECT_EQ(gate->waiterCount(), 1u);
}

TEST_F(SystemExtensionTest, DescribeNamesTheExtensionCodesAndQualifiesOtherDomains) {
    // The position gives the code, counted from 1: "requestCanceled" at index 10 is code 11. The
    // order of this list must not change.
    const Strings names{"unknown",
                        "missingEntitlement",
                        "unsupportedParentBundleLocation",
                        "extensionNotFound",
                        "extensionMissingIdentifier",
                        "duplicateExtensionIdentifier",
                        "unknownExtensionCategory",
                        "codeSignatureInvalid",
                        "validationFailed",
                        "forbiddenBySystemPolicy",
                        "requestCanceled",
                        "requestSuperseded",
                        "authorizationRequired"};
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(SystemExtension::describe(extensionError(static_cast<std::int64_t>(index + 1))), names[index] + ": D");
    }
    // Codes on either side of the named range, 0 and 14, fall back to the number. In another
    // domain the codes mean something else, so the description comes first and the domain and code
    // follow.
    EXPECT_EQ(SystemExtension::describe(extensionError(14)), "code 14: D");
    EXPECT_EQ(SystemExtension::describe(extensionError(0)), "code 0: D");
    EXPECT_EQ(SystemExtension::describe({"NSCocoaErrorDomain", 4, "D"}), "D (NSCocoaErrorDomain 4)");
    EXPECT_EQ(SystemExtension::describe({"X", -7, "D"}), "D (X -7)");
}

// ---- the launch check ----

TEST_F(SystemExtensionTest, TheLaunchCheckActivatesOnlyOverAnEnabledInstalledCopy) {
    struct Case {
        std::vector<SystemExtensionProperties> copies;
        std::string line;
        bool activates;
    };
    // One copy that is enabled and not being uninstalled is enough to activate. In the last case
    // the first copy does not qualify but the second does; the log lists both, separated by "; ".
    const std::vector<Case> cases{
        {{}, "[sysext] installed: none", false},
        {{copy("2.0.7", "41", true)},
         "[sysext] installed: 2.0.7(41) enabled=true awaitingApproval=false uninstalling=false", true},
        {{copy("2.0.7", "41", true, true)},
         "[sysext] installed: 2.0.7(41) enabled=true awaitingApproval=false uninstalling=true", false},
        {{copy("2.0.7", "41", false, false, true)},
         "[sysext] installed: 2.0.7(41) enabled=false awaitingApproval=true uninstalling=false", false},
        {{copy("1.0", "1", true, true), copy("2.0", "2", true)},
         "[sysext] installed: 1.0(1) enabled=true awaitingApproval=false uninstalling=true; "
         "2.0(2) enabled=true awaitingApproval=false uninstalling=false",
         true},
    };
    for (const Case& c : cases) {
        // A new fake for each case, so that the count of activations starts at zero.
        extensions = std::make_shared<FakeSystemExtensions>();
        gate = SystemExtension::create({extensions, log, bundle, alerts, windows, workspace});
        log->clear();
        gate->refreshIfInstalled();
        auto properties = extensions->last(Kind::properties);
        ASSERT_NE(properties, nullptr);
        EXPECT_EQ(properties->identifier(), "com.brenhold.norv.sdk-xray");
        EXPECT_EQ(gate->inFlight(), nullptr) << "the properties request is never in flight";

        extensions->foundProperties(properties, c.copies);
        ASSERT_FALSE(log->lines().empty());
        // The first line since the log was cleared is the list of copies, so asking for the
        // properties logged nothing itself.
        EXPECT_EQ(log->lines().front(), c.line);
        EXPECT_EQ(extensions->submitted(Kind::activation).size(), c.activates ? 1u : 0u) << c.line;
        if (c.activates) {
            EXPECT_EQ(log->lines().back(), "[sysext] activation requested (launch) for com.brenhold.norv.sdk-xray "
                                           "from /Applications/NORV.app");
        }
    }
}

TEST_F(SystemExtensionTest, TheLaunchCheckSubmitsNothingWhenActiveOrInFlight) {
    wait("connect");
    gate->refreshIfInstalled();
    // This copy would qualify for an activation, so it is only the request already in flight that
    // prevents a second one.
    extensions->foundProperties(extensions->last(Kind::properties), {copy("2.0", "2", true)});
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 1u);

    // Now nothing is in flight any more, and it is the active gate that makes the launch check
    // hold back.
    extensions->finish(activation(), SystemExtensionResult::completed);
    gate->refreshIfInstalled();
    extensions->foundProperties(extensions->last(Kind::properties), {copy("2.0", "2", true)});
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 1u);
}

// The launch activation starts without any waiter. A connect that comes meanwhile attaches to it
// and is answered by its result, with no request of its own.
TEST_F(SystemExtensionTest, AConnectDuringTheLaunchActivationSharesItsOutcome) {
    gate->refreshIfInstalled();
    extensions->foundProperties(extensions->last(Kind::properties), {copy("2.0", "2", true)});
    wait("connect");
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 1u);
    extensions->finish(activation(), SystemExtensionResult::completed);
    EXPECT_EQ(events, Strings{"connect ready"});
}

TEST_F(SystemExtensionTest, AFailedLaunchCheckIsOnlyLogged) {
    // The waiting connect has its own activation in flight. The properties request fails beside
    // it, and that must neither end the wait nor raise an alert.
    wait("connect");
    gate->refreshIfInstalled();
    extensions->fail(extensions->last(Kind::properties), extensionError(4, "not found"));
    EXPECT_EQ(log->lines().back(), "[sysext] FAILED: extensionNotFound: not found");
    EXPECT_TRUE(events.empty());
    EXPECT_NE(gate->inFlight(), nullptr);
    EXPECT_TRUE(alerts->shown().empty());
}

// ---- the approval ----

TEST_F(SystemExtensionTest, ApprovalTellsEveryWaiterOnceAndShowsOneSheet) {
    wait("a");
    wait("b");
    wait("c");
    extensions->needsApproval(activation());
    EXPECT_EQ(events, (Strings{"a approval", "b approval", "c approval"}));
    EXPECT_EQ(sysextLines().back(),
              "[sysext] needs user approval: System Settings > Login Items & Extensions > Network Extensions");
    EXPECT_TRUE(gate->awaitingApproval());
    // Being told of the approval does not end a wait: all three callers stay registered for the
    // outcome.
    EXPECT_EQ(gate->waiterCount(), 3u);

    ASSERT_EQ(alerts->shown().size(), 1u);
    auto shown = sheet();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->informativeText(),
              "macOS asks once. In System Settings, open Login Items & Extensions, then Network Extensions, and turn "
              "NORV on. NORV connects as soon as you allow it.");
    EXPECT_EQ(shown->buttons(), (Strings{"Open System Settings", "Not Now"}));
    EXPECT_EQ(shown->sheetWindow(), window);
    // The completion is what carries out the chosen button, unlike the alert about the bundle's
    // location, which has none.
    EXPECT_TRUE(shown->hasCompletion());
    EXPECT_EQ(gate->approvalSheet(), shown);

    // A second answer while the sheet is up shows no second sheet.
    extensions->needsApproval(activation());
    EXPECT_EQ(alerts->shown().size(), 1u);
}

TEST_F(SystemExtensionTest, ApprovalWithoutWaitersWaitsForTheNextConnectToShowTheSheet) {
    gate->refreshIfInstalled();
    extensions->foundProperties(extensions->last(Kind::properties), {copy("2.0", "2", true)});
    // Nobody is waiting for a connection here, so no sheet appears. The gate only remembers that
    // approval is due.
    extensions->needsApproval(activation());
    EXPECT_TRUE(gate->awaitingApproval());
    EXPECT_TRUE(alerts->shown().empty());

    // The remembered state is told to the new caller at once and brings up the sheet, while the
    // request from the launch check stays the only one.
    wait("connect");
    EXPECT_EQ(events, Strings{"connect approval"});
    EXPECT_NE(sheet(), nullptr);
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 1u);
}

TEST_F(SystemExtensionTest, OpenSystemSettingsOpensTheFirstLocationThatOpens) {
    struct Case {
        bool firstOpens;
        bool secondOpens;
        Strings lines;
    };
    // The second location is tried only after the first fails to open. If both fail, the two
    // failures are logged and nothing more happens.
    const std::vector<Case> cases{
        {true, true, {std::string("[sysext] opened ") + firstLocation}},
        {false, true,
         {std::string("[sysext] could not open ") + firstLocation, std::string("[sysext] opened ") + secondLocation}},
        {false, false,
         {std::string("[sysext] could not open ") + firstLocation,
          std::string("[sysext] could not open ") + secondLocation}},
    };
    for (const Case& c : cases) {
        alerts = std::make_shared<FakeAlerts>();
        workspace = std::make_shared<FakeWorkspace>();
        workspace->setOpensURL(firstLocation, c.firstOpens);
        workspace->setOpensURL(secondLocation, c.secondOpens);
        // The gate must be made again to pick up the new alerts and workspace; with the old one
        // the press would reach the previous case's fakes.
        gate = SystemExtension::create({extensions, log, bundle, alerts, windows, workspace});
        wait("connect");
        extensions->needsApproval(activation());
        // Drops the lines about the activation and approval, so that those left come from the
        // press alone.
        log->clear();

        sheet()->press("Open System Settings");
        EXPECT_EQ(gate->approvalSheet(), nullptr);
        EXPECT_EQ(log->lines(), c.lines);
        // The workspace records each attempt, also a refused one, and there is one log line per
        // attempt: 1, 2 and 2 for the three cases.
        EXPECT_EQ(workspace->openedURLs().size(), c.lines.size());
        // Opening the settings is not an approval; only an answer to the request ends this state.
        EXPECT_TRUE(gate->awaitingApproval());
    }
}

TEST_F(SystemExtensionTest, NotNowClearsTheSheetAndTheNextConnectShowsItAgain) {
    wait("first");
    extensions->needsApproval(activation());
    sheet()->press("Not Now");
    EXPECT_EQ(gate->approvalSheet(), nullptr);
    EXPECT_TRUE(workspace->openedURLs().empty());
    // Putting the sheet off does not give up the activation: the user can still approve it in
    // System Settings, and the waiter stays.
    EXPECT_NE(gate->inFlight(), nullptr);

    wait("second");
    // The second connect raises a new sheet for the same request, so two sheets stand against one
    // activation.
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_TRUE(sheet()->isOpen());
    EXPECT_EQ(extensions->submitted(Kind::activation).size(), 1u);
}

TEST_F(SystemExtensionTest, FinishingEndsTheSheetWithAbortAndOpensNothing) {
    wait("connect");
    extensions->needsApproval(activation());
    // Kept before finishing, because the gate lets go of its sheet when the request ends.
    auto shown = sheet();
    extensions->finish(activation(), SystemExtensionResult::completed);
    EXPECT_FALSE(shown->isOpen());
    // The sheet is ended by the gate, not by a button. Its response has to differ from the one of
    // "Open System Settings", or success would open the settings.
    EXPECT_EQ(shown->response(), ModalResponses::abort);
    EXPECT_EQ(gate->approvalSheet(), nullptr);
    EXPECT_FALSE(gate->awaitingApproval());
    EXPECT_TRUE(workspace->openedURLs().empty());
    EXPECT_EQ(events, (Strings{"connect approval", "connect ready"}));
}

TEST_F(SystemExtensionTest, WithoutAWindowTheSheetWaitsForALaterConnect) {
    // Both steps are needed: without a main window the gate would still take this one as long as
    // it is visible.
    windows->setMainWindow(nullptr);
    window->setVisible(false);
    wait("first");
    extensions->needsApproval(activation());
    EXPECT_EQ(log->lines().back(), "[sysext] approval needed; no window to show the sheet on");
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_EQ(gate->approvalSheet(), nullptr);

    // Without a main window, the first visible window carries the sheet.
    windows->add("hidden", false);
    // Added after a hidden window, so the gate has to pass over that one instead of taking the
    // first in the list.
    auto visible = windows->add("visible");
    wait("second");
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->sheetWindow(), visible);
}

TEST_F(SystemExtensionTest, ASheetAnsweredAfterTheGateIsGoneStillOpensSystemSettings) {
    wait("connect");
    extensions->needsApproval(activation());
    auto shown = sheet();
    // Once the fixture drops its pointer the gate must be gone, although the sheet is still open
    // and its completion still refers to it.
    std::weak_ptr<SystemExtension> weak = gate;
    gate.reset();
    EXPECT_TRUE(weak.expired()) << "the sheet holds the gate weakly";
    // The completion therefore cannot rely on the gate; it needs its own hold on what opens the
    // location.
    shown->press("Open System Settings");
    ASSERT_EQ(workspace->openedURLs().size(), 1u);
    EXPECT_EQ(workspace->openedURLs().front().absoluteString(), firstLocation);
}

// ---- outside the Applications folder ----

TEST_F(SystemExtensionTest, EachFailureForTheBundleLocationLogsAndAlerts) {
    bundle->setBundlePath("/Users/me/Downloads/NORV.app");
    gate->refreshIfInstalled();
    wait("connect");
    // Both requests fail for the same reason, and each failure gives its own log line and its own
    // alert.
    extensions->fail(extensions->last(Kind::properties), extensionError(3, "unsupported"));
    extensions->fail(activation(), extensionError(3, "unsupported"));

    const std::string line = "[sysext] FAILED: this app runs from /Users/me/Downloads/NORV.app; a system extension "
                             "only activates from /Applications";
    EXPECT_EQ(log->linesStartingWith("[sysext] FAILED"), (Strings{line, line}));
    // The line about the location stands in the log only. The caller gets the usual text with the
    // name of the code.
    EXPECT_EQ(events, Strings{"connect failed: system extension: unsupportedParentBundleLocation: unsupported"});

    ASSERT_EQ(alerts->shown().size(), 2u);
    for (const auto& alert : alerts->shown()) {
        EXPECT_EQ(alert->messageText(), "Move NORV to Applications to connect");
        EXPECT_EQ(alert->informativeText(),
                  "NORV installs its network extension only for a copy in your applications folder: ~/Applications, "
                  "or the folder that NORV_APPLICATIONS_FOLDER names. This copy is at /Users/me/Downloads/NORV.app.");
        EXPECT_EQ(alert->buttons(), Strings{"OK"});
        EXPECT_EQ(alert->sheetWindow(), window);
        // The only button needs no action, so nothing has to run when it is pressed.
        EXPECT_FALSE(alert->hasCompletion());
    }
}

TEST_F(SystemExtensionTest, TheBundleLocationAlertIsNeitherTheApprovalSheetNorShownWithoutAWindow) {
    wait("connect");
    extensions->needsApproval(activation());
    gate->refreshIfInstalled();
    extensions->fail(extensions->last(Kind::properties), extensionError(3));
    // The location alert is shown although the approval sheet is up, and does not take its place
    // as the gate's sheet. Otherwise finishing the activation would end the wrong one.
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_TRUE(sheet()->isOpen());
    EXPECT_EQ(gate->approvalSheet(), sheet());

    windows->setMainWindow(nullptr);
    window->setVisible(false);
    // Counted beforehand to show that a missing window is not logged here, whereas the approval
    // sheet does log it.
    const std::size_t lines = log->lines().size();
    gate->refreshIfInstalled();
    extensions->fail(extensions->last(Kind::properties), extensionError(3));
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(log->lines().size(), lines + 1) << "only the failure's own line";
}

// ---- the process's instance ----

TEST_F(SystemExtensionTest, TheSharedGateIsTheInstalledOne) {
    SystemExtension::install({extensions, log, bundle, alerts, windows, workspace});
    auto shared = SystemExtension::shared();
    EXPECT_EQ(SystemExtension::shared(), shared);
    shared->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
    // The request arrived at this test's fake, which shows that the shared gate uses the ports
    // passed to `install`.
    EXPECT_EQ(shared->inFlight(), activation());
    // The shared gate belongs to the process and holds this test's fakes, so it is dropped before
    // the next test.
    SystemExtension::resetForTesting();
}

TEST_F(SystemExtensionTest, AnswersForAGateThatIsGoneAreDropped) {
    wait("connect");
    auto request = activation();
    gate.reset();
    // The system may still answer a request whose gate has gone. The answers must reach neither
    // the old caller nor the screen.
    extensions->needsApproval(request);
    extensions->finish(request, SystemExtensionResult::completed);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(alerts->shown().empty());
}

}  // namespace
}  // namespace norv
