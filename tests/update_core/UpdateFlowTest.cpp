/*
 * Exercises the rules by which an update check is started, joined, answered and turned into an
 * install. The two table tests write the fields state, reading and installing directly, make one
 * call of ask or read, and compare all the fields afterwards; the later tests chain calls. In such
 * a chain ask records why a read is wanted and sets the status shown, read then clears that reason
 * and returns it with the next step, and the install calls move the state and the installing flag.
 * The last tests cover the value types these calls depend on: equality, conversion from numbers
 * and texts, and the map made for the page.
 */
#include "update_core/UpdateFlow.h"

#include <gtest/gtest.h>

#include "foundation/Digest.h"

namespace norv {
namespace {

using Reason = UpdateFlow::Reason;
using Next = UpdateFlow::Next;
using Status = UpdateState::Status;

// The text must be a well-formed version: the optional is dereferenced without a check.
UpdateVersion v(std::string_view text) { return *UpdateVersion::parse(text); }

// Every offer carries the same digest and the same size, so two offers differ only in version and
// in the file name built from it.
UpdateInfo offer(std::string_view version) {
    return UpdateInfo(v(version), "NORV-" + std::string(version) + "-arm64-mac.zip", Sha512::hash(asBytes("zip")),
                      2000000, std::nullopt);
}

// Leaving the version out gives a state without one, which is not equal to the same status with a
// version.
UpdateState state(Status status, std::optional<std::string_view> version = std::nullopt) {
    return UpdateState{status, version ? std::optional<UpdateVersion>(v(*version)) : std::nullopt};
}

// Writes the fields straight in instead of calling ask, so a table row can start from any
// combination, such as an available status with installing already set.
UpdateFlow flow(UpdateState shown, std::optional<Reason> reading, bool installing = false) {
    UpdateFlow made;
    made.state = std::move(shown);
    made.reading = reading;
    made.installing = installing;
    return made;
}

// Used only for trace messages. The switch has no default, so a compiler that warns about
// unhandled enumerators can point at a new reason; the last return covers values outside the
// enumeration.
const char* name(std::optional<Reason> reason) {
    if (!reason) return "none";
    switch (*reason) {
    case Reason::automatic: return "automatic";
    case Reason::page: return "page";
    case Reason::menu: return "menu";
    case Reason::install: return "install";
    }
    return "?";
}

// False in returns covers both a refused request and one that joins a read already running, so the
// two after fields are needed to see which rule applied. True appears in the table only where no
// read was under way.
struct AskCase {
    UpdateFlow before;
    Reason asked;
    bool returns;
    UpdateState stateAfter;
    std::optional<Reason> readingAfter;
};

TEST(UpdateFlowTest, AskDecisionTable) {
    const UpdateState available = state(Status::available, "2.0.8");
    const UpdateState failedWithVersion = state(Status::failed, "2.0.8");
    const UpdateState checking = state(Status::checking);
    const UpdateState installingState = state(Status::installing, "2.0.8");
    std::vector<AskCase> cases;
    // An install under way refuses everything.
    for (Reason r : {Reason::automatic, Reason::page, Reason::menu, Reason::install})
        cases.push_back({flow(installingState, std::nullopt, true), r, false, installingState, std::nullopt});
    // The flag wins over a running read too. Without it the same menu request would take over the
    // automatic read and show checking, as a row further down expects.
    cases.push_back({flow(available, Reason::automatic, true), Reason::menu, false, available, Reason::automatic});
    // Install needs a version and an available or failed status.
    for (const UpdateState& refused : {state(Status::failed), state(Status::idle), state(Status::current),
                                       checking, state(Status::current, "2.0.8"), state(Status::idle, "2.0.8"),
                                       state(Status::checking, "2.0.8"), installingState})
        cases.push_back({flow(refused, std::nullopt), Reason::install, false, refused, std::nullopt});
    // The status turns to installing as soon as the request is accepted, before the read has
    // answered, and keeps version 2.0.8. The installing flag stays false at this point.
    cases.push_back({flow(available, std::nullopt), Reason::install, true, installingState, Reason::install});
    // This is the retry after a failure: what makes it acceptable is that the failed state still
    // has its version.
    cases.push_back({flow(failedWithVersion, std::nullopt), Reason::install, true, installingState, Reason::install});
    // An install request takes over the read that is running. It returns false because no second
    // read is needed, yet the reason becomes install, so that read will be answered as an install.
    for (Reason running : {Reason::automatic, Reason::page, Reason::menu})
        cases.push_back({flow(available, running), Reason::install, false, installingState, Reason::install});
    // Automatic requests.
    cases.push_back({flow(available, std::nullopt), Reason::automatic, true, available, Reason::automatic});
    // A second automatic request joins the first and changes nothing.
    cases.push_back({flow(available, Reason::automatic), Reason::automatic, false, available, Reason::automatic});
    // An automatic request must not lower the reason of a read the user asked for, or a failure of
    // that read would go unreported, as failed automatic reads do.
    cases.push_back({flow(checking, Reason::page), Reason::automatic, false, checking, Reason::page});
    cases.push_back({flow(checking, Reason::menu), Reason::automatic, false, checking, Reason::menu});
    // Anything joining an install read leaves its state alone.
    for (Reason r : {Reason::automatic, Reason::page, Reason::menu})
        cases.push_back({flow(installingState, Reason::install), r, false, installingState, Reason::install});
    // Page and menu requests.
    for (Reason r : {Reason::page, Reason::menu}) {
        // A new page or menu read drops the version: available with 2.0.8 becomes checking with
        // none until the read answers.
        cases.push_back({flow(available, std::nullopt), r, true, checking, r});
        // The automatic read is already running, so the answer is false, but the status becomes
        // checking and the reason is raised.
        cases.push_back({flow(available, Reason::automatic), r, false, checking, r});
    }
    // Menu outranks page: the reason rises from page to menu here, and in the next row a page
    // request leaves menu in place.
    cases.push_back({flow(checking, Reason::page), Reason::menu, false, checking, Reason::menu});
    cases.push_back({flow(checking, Reason::menu), Reason::page, false, checking, Reason::menu});
    cases.push_back({flow(checking, Reason::page), Reason::page, false, checking, Reason::page});

    for (const AskCase& c : cases) {
        // The rows have no names, so the trace spells out the inputs that identify one.
        SCOPED_TRACE(std::string("asked ") + name(c.asked) + " while reading " + name(c.before.reading) +
                     (c.before.installing ? ", installing" : "") + ", status " +
                     std::string(UpdateState::text(c.before.state.status)));
        // Works on a copy because ask changes the flow, while c.before is still needed for the
        // installing check below.
        UpdateFlow subject = c.before;
        EXPECT_EQ(subject.ask(c.asked), c.returns);
        EXPECT_EQ(subject.state, c.stateAfter);
        EXPECT_EQ(subject.reading, c.readingAfter);
        EXPECT_EQ(subject.installing, c.before.installing) << "ask never changes installing";
    }
}

// An info without a value stands for a failed read. The version in current is the one the offer
// must exceed, and with runsHere false even a newer offer counts as no update.
struct ReadCase {
    const char* name;
    UpdateFlow before;
    std::optional<UpdateInfo> info;
    std::string_view current;
    bool runsHere;
    bool pageDraws;
    Reason served;
    UpdateState stateAfter;
    bool installingAfter;
    Next next;
};

TEST(UpdateFlowTest, ReadDecisionTable) {
    const UpdateState available = state(Status::available, "2.0.8");
    const UpdateState checking = state(Status::checking);
    const UpdateState installing = state(Status::installing, "2.0.8");
    const UpdateInfo newer = offer("2.0.8");
    // The rows vary one input at a time. With 2.0.8 offered to 2.0.7, a page read ends in an offer
    // when pageDraws is false and in nothing when it is true, though the state becomes available
    // both times. Without an info, the menu, page and install reads end in failed, and only the
    // install read keeps its version.
    const ReadCase cases[] = {
        {"newer for install", flow(installing, Reason::install), newer, "2.0.7", true, false, Reason::install,
         state(Status::installing, "2.0.8"), true, Next::install(newer)},
        {"newer for the menu", flow(checking, Reason::menu), newer, "2.0.7", true, false, Reason::menu, available, false,
         Next::offer(newer)},
        {"newer for the page that draws", flow(checking, Reason::page), newer, "2.0.7", true, true, Reason::page, available,
         false, Next::nothing()},
        {"newer for the page that does not draw", flow(checking, Reason::page), newer, "2.0.7", true, false, Reason::page,
         available, false, Next::offer(newer)},
        {"newer, automatic", flow(UpdateState::idle(), Reason::automatic), newer, "2.0.7", true, false, Reason::automatic,
         available, false, Next::offer(newer)},
        {"no read under way counts as automatic", flow(UpdateState::idle(), std::nullopt), newer, "2.0.7", true, true,
         Reason::automatic, available, false, Next::nothing()},
        {"same version", flow(checking, Reason::menu), newer, "2.0.8", true, false, Reason::menu, state(Status::current),
         false, Next::nothing()},
        {"same version with a fourth zero", flow(installing, Reason::install), newer, "2.0.8.0", true, false,
         Reason::install, state(Status::current), false, Next::nothing()},
        {"older offer", flow(checking, Reason::page), newer, "3.0", true, false, Reason::page, state(Status::current),
         false, Next::nothing()},
        {"newer but needs a newer system", flow(checking, Reason::menu), newer, "2.0.7", false, false, Reason::menu,
         state(Status::current), false, Next::nothing()},
        {"failed menu read", flow(checking, Reason::menu), std::nullopt, "2.0.7", true, false, Reason::menu,
         state(Status::failed), false, Next::nothing()},
        {"failed page read", flow(checking, Reason::page), std::nullopt, "2.0.7", true, false, Reason::page,
         state(Status::failed), false, Next::nothing()},
        {"failed install read keeps the version", flow(installing, Reason::install), std::nullopt, "2.0.7", true, false,
         Reason::install, state(Status::failed, "2.0.8"), false, Next::nothing()},
        {"failed automatic read is silent", flow(available, Reason::automatic), std::nullopt, "2.0.7", true, false,
         Reason::automatic, available, false, Next::nothing()},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFlow subject = c.before;
        // The served reason has to come back from the call, because read clears the field that
        // held it.
        const auto [served, next] = subject.read(c.info, v(c.current), c.runsHere, c.pageDraws);
        EXPECT_EQ(served, c.served);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(subject.state, c.stateAfter);
        EXPECT_EQ(subject.installing, c.installingAfter);
        // Holds for success and failure alike; a reason left behind would make the next request
        // join a read that has already ended.
        EXPECT_FALSE(subject.reading.has_value());
    }
}

// The reason that counts is the one in force when the read ends, not the one it started with. Left
// automatic, this failure would have kept the state as it was.
TEST(UpdateFlowTest, AutomaticReadTurnedIntoMenuReadReportsTheFailure) {
    UpdateFlow subject;
    EXPECT_TRUE(subject.ask(Reason::automatic));
    EXPECT_EQ(subject.state, UpdateState::idle());
    // False tells the caller that the read already started will serve this request too.
    EXPECT_FALSE(subject.ask(Reason::menu));
    EXPECT_EQ(subject.state, state(Status::checking));
    const auto [served, next] = subject.read(std::nullopt, v("2.0.7"), true, false);
    EXPECT_EQ(served, Reason::menu);
    EXPECT_EQ(next, Next::nothing());
    EXPECT_EQ(subject.state, state(Status::failed));
}

// Walks the whole way in order: page read, offer, install request, second read, install, failure,
// retry. Each step needs the state left by the one before.
TEST(UpdateFlowTest, InstallRoadFromAnOffer) {
    UpdateFlow subject;
    ASSERT_TRUE(subject.ask(Reason::page));
    const UpdateInfo info = offer("2.0.8");
    // The returned step is not looked at here; only the available state matters, since an install
    // request is refused without it.
    subject.read(info, v("2.0.7"), true, true);
    ASSERT_EQ(subject.state, state(Status::available, "2.0.8"));

    // Accepted install request: the read decides to install.
    EXPECT_TRUE(subject.ask(Reason::install));
    EXPECT_EQ(subject.state, state(Status::installing, "2.0.8"));
    // Between the accepted request and the answer of its read only the status says installing. The
    // flag is set by read, once a newer version is confirmed.
    EXPECT_FALSE(subject.installing);
    const auto [served, next] = subject.read(info, v("2.0.7"), true, true);
    EXPECT_EQ(served, Reason::install);
    EXPECT_EQ(next, Next::install(info));
    EXPECT_TRUE(subject.installing);
    // With the flag set, even a repeated install request is refused, so one install cannot start
    // another.
    EXPECT_FALSE(subject.ask(Reason::install));

    // Clears the flag and keeps version 2.0.8. Both are needed for the retry below: a set flag or
    // a missing version would refuse it.
    subject.installFailed();
    EXPECT_EQ(subject.state, state(Status::failed, "2.0.8"));
    EXPECT_FALSE(subject.installing);
    EXPECT_TRUE(subject.ask(Reason::install)) << "a failed install may be retried";
}

// The install calls change state and installing but leave reading alone, so an automatic read that
// was running still ends under its own reason.
TEST(UpdateFlowTest, InstallStepsKeepTheReading) {
    UpdateFlow subject = flow(state(Status::available, "2.0.8"), Reason::automatic);
    const UpdateInfo info = offer("2.0.9");
    // The version comes from the info passed in: 2.0.9 replaces the 2.0.8 shown before.
    subject.installStarts(info);
    EXPECT_EQ(subject.state, state(Status::installing, "2.0.9"));
    EXPECT_TRUE(subject.installing);
    EXPECT_EQ(subject.reading, Reason::automatic);
    // Stopping returns to available with 2.0.9, the version whose install was started, and not to
    // the earlier 2.0.8.
    subject.installStopped();
    EXPECT_EQ(subject.state, state(Status::available, "2.0.9"));
    EXPECT_FALSE(subject.installing);
    subject.installStarts(info);
    subject.installFailed();
    EXPECT_EQ(subject.state, state(Status::failed, "2.0.9"));
    EXPECT_FALSE(subject.installing);
    EXPECT_EQ(subject.reading, Reason::automatic);
}

TEST(UpdateFlowTest, NextEqualityComparesTheOffer) {
    UpdateInfo padded = offer("2.0.8.0");
    padded.fileName = offer("2.0.8").fileName;
    EXPECT_EQ(Next::offer(offer("2.0.8")), Next::offer(padded));
    // The kind of step is part of the comparison, even when the offer is the same.
    EXPECT_NE(Next::offer(offer("2.0.8")), Next::install(offer("2.0.8")));
    EXPECT_NE(Next::offer(offer("2.0.8")), Next::offer(offer("2.0.9")));
    EXPECT_EQ(Next::nothing(), Next::nothing());
}

// Numbers outside 0 to 3 give no value instead of an invalid enumerator. The order of the
// enumerators matters as well, since ask only ever raises the reason of a running read.
TEST(UpdateFlowTest, ReasonFromInteger) {
    EXPECT_EQ(UpdateFlow::reason(0), Reason::automatic);
    EXPECT_EQ(UpdateFlow::reason(3), Reason::install);
    EXPECT_FALSE(UpdateFlow::reason(4).has_value());
    EXPECT_FALSE(UpdateFlow::reason(-1).has_value());
    EXPECT_TRUE(Reason::menu > Reason::page);
    EXPECT_TRUE(Reason::automatic < Reason::install);
}

// The version key is left out when the state has no version. Equality follows the meaning of the
// version, so 2.1 equals 2.1.0, but status and presence of a version must match too.
TEST(UpdateStateTest, PageFormAndEquality) {
    using Form = std::map<std::string, std::string>;
    EXPECT_EQ(UpdateState::idle().page(), (Form{{"status", "idle"}}));
    EXPECT_EQ(state(Status::checking).page(), (Form{{"status", "checking"}}));
    EXPECT_EQ(state(Status::available, "2.0.8").page(), (Form{{"status", "available"}, {"version", "2.0.8"}}));
    EXPECT_EQ(state(Status::failed, "2.0.8-beta.1").page(), (Form{{"status", "failed"}, {"version", "2.0.8-beta.1"}}));

    EXPECT_EQ(state(Status::available, "2.1"), state(Status::available, "2.1.0"));
    EXPECT_NE(state(Status::available, "2.1"), state(Status::failed, "2.1"));
    EXPECT_NE(state(Status::available, "2.1"), state(Status::available));
}

TEST(UpdateStateTest, StatusTexts) {
    for (Status status : {Status::idle, Status::checking, Status::current, Status::available, Status::installing,
                          Status::failed})
        EXPECT_EQ(UpdateState::statusFromText(UpdateState::text(status)), status);
    EXPECT_EQ(UpdateState::text(Status::installing), "installing");
    // Reading a status is exact: letter case counts and spaces are not trimmed.
    for (std::string_view text : {"Idle", "", "IDLE", " idle", "unknown"})
        EXPECT_FALSE(UpdateState::statusFromText(text).has_value()) << text;
}

}  // namespace
}  // namespace norv
