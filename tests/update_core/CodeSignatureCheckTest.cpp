/*
 * Checks how an update bundle's code signature is judged, with a fake in place of the system's
 * signing calls, so that each status can be produced without a signed bundle. Two groups of tests
 * compare texts only: the requirement that is compiled, and the failure messages. The rest go
 * through a fixture that registers an answer for one bundle path, runs the check, and compares
 * both the result and the calls the fake recorded. Those calls follow a fixed order: open the
 * bundle, compile the requirement, validate against it, then read the signing information.
 */
#include "update_core/CodeSignatureCheck.h"

#include <gtest/gtest.h>

#include "support/FakeCodeSigning.h"

namespace norv {
namespace {

using CodeSignatureCheck::Failure;
using CodeSignatureCheck::Requirement;
using CodeSignatureCheck::Signer;

// Held as a std::string so that the expected texts below can join it to literals with +.
const std::string team(CodeSignatureCheck::team);
const std::filesystem::path bundle = "/staging/unpacked/NORV.app";

// The two flags ask for a Developer ID certificate and for notarization, in that order; the table
// in the next test shows which clause each one adds.
Requirement updateRequirement() { return Requirement{"com.brenhold.norv", team, true, true}; }

// The clauses have a fixed order: anchor and identifier, Developer ID certificates, team,
// notarization. The team clause is there whatever the flags are, so turning both off still ties
// the bundle to one team.
TEST(CodeSignatureRequirementTest, TextForEachCombinationOfFlags) {
    const std::string anchor = "anchor apple generic and identifier \"com.brenhold.norv\"";
    const std::string developerID =
        " and certificate 1[field.1.2.840.113635.100.6.2.6] /* Developer ID CA */"
        " and certificate leaf[field.1.2.840.113635.100.6.1.13] /* Developer ID Application */";
    const std::string teamClause = " and certificate leaf[subject.OU] = \"TEAMID0001\"";
    // With {true, false} the two certificate clauses go between the identifier and the team; with
    // {false, true} only " and notarized" is added, at the very end.
    const std::pair<Requirement, std::string> cases[] = {
        {{"com.brenhold.norv", "TEAMID0001", false, false}, anchor + teamClause},
        {{"com.brenhold.norv", "TEAMID0001", true, false}, anchor + developerID + teamClause},
        {{"com.brenhold.norv", "TEAMID0001", false, true}, anchor + teamClause + " and notarized"},
        {{"com.brenhold.norv", "TEAMID0001", true, true}, anchor + developerID + teamClause + " and notarized"},
        // Inserted as given: a quote in the identifier reaches the compiler, which refuses it.
        {{"a\"b", "T", false, false}, "anchor apple generic and identifier \"a\"b\" and certificate leaf[subject.OU] = \"T\""},
    };
    // Whole strings are compared, so a lost space or two swapped clauses fail as well as a missing
    // clause.
    for (const auto& [requirement, text] : cases) EXPECT_EQ(requirement.string(), text);
}

// Apple team identifiers have ten characters. A setting of another length fails here, before it
// becomes part of a requirement that no certificate could meet.
TEST(CodeSignatureRequirementTest, TeamIsTheBuildSetting) {
    EXPECT_EQ(CodeSignatureCheck::team.size(), 10u);
    EXPECT_EQ(CodeSignatureCheck::team, DeploymentSettings::team);
}

// requirementNotMet takes only the signer, so its text names the team from the build setting, not
// one from the requirement that was checked. A signer without a team is shown with "-", and an
// unknown signer gets the shorter sentence.
TEST(CodeSignatureTextTest, FailureAndSignerTexts) {
    const Signer other{"com.example.other", "OTHERTEAM1"};
    const std::pair<Failure, std::string> cases[] = {
        {Failure::requirementNotMet(other),
         "the bundle is signed as com.example.other signed by team OTHERTEAM1; an update must be signed by Developer ID team " +
             team + " and notarized"},
        {Failure::requirementNotMet(Signer{"adhoc", std::nullopt}),
         "the bundle is signed as adhoc signed by team -; an update must be signed by Developer ID team " + team +
             " and notarized"},
        {Failure::requirementNotMet(std::nullopt), "the bundle is not signed by Developer ID team " + team + " and notarized"},
        {Failure::invalid("a sealed resource is missing or invalid"),
         "the bundle's signature is not valid: a sealed resource is missing or invalid"},
        {Failure::badRequirement("invalid requirement"),
         "the signing requirement could not be compiled: invalid requirement"},
        {Failure::notSigned(), "the bundle is not code-signed"},
    };
    for (const auto& [failure, text] : cases) EXPECT_EQ(failure.description(), text);
}

// The opening fields keep their defaults, which let the check get past opening, so the validity
// status given here decides the outcome.
FakeCodeSigning::Answer validity(OSStatus status, std::optional<SigningInformation> information = std::nullopt,
                                 std::optional<std::string> description = std::nullopt) {
    FakeCodeSigning::Answer answer;
    answer.validityStatus = status;
    answer.information = std::move(information);
    answer.errorDescription = std::move(description);
    return answer;
}

// Status and object are set separately because the check needs both: the last rows of
// StatusMapping pair success with no object, and an error status with an object, and expect a
// failure for each.
FakeCodeSigning::Answer opening(OSStatus status, bool givesCode) {
    FakeCodeSigning::Answer answer;
    answer.openStatus = status;
    answer.givesCode = givesCode;
    return answer;
}

// GoogleTest builds a new fixture for each test, so recorded calls, messages and answers don't
// carry over from one test to the next. Within one test they stay on the same fake.
class CodeSignatureCheckTest : public ::testing::Test {
protected:
    FakeCodeSigning codeSigning;

    // Registers the answer under the bundle path first, because the fake looks answers up by path.
    // Calling it again in a loop replaces the previous answer.
    Expected<Signer, Failure> check(FakeCodeSigning::Answer answer, const Requirement& requirement = updateRequirement()) {
        codeSigning.setAnswer(bundle, std::move(answer));
        auto result = CodeSignatureCheck::check(codeSigning, bundle, requirement);
        // Runs on success and on every failure path, so an early return that keeps an object shows
        // up. It must be an EXPECT: the ASSERT macros return without a value and don't compile in
        // a function that returns one.
        EXPECT_EQ(codeSigning.liveObjects(), 0) << "every object is released";
        return result;
    }
};

TEST_F(CodeSignatureCheckTest, ValidBundleGivesItsSigner) {
    FakeCodeSigning::Answer answer;
    answer.information = SigningInformation{"com.brenhold.norv", team};
    const auto result = check(answer);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (Signer{"com.brenhold.norv", team}));

    // The calls: no flags to open and compile, all architectures, nested code and strict
    // validation (25) against the compiled requirement, then the signing information (2).
    EXPECT_EQ(codeSigning.openFlags(), std::vector<CodeSigningFlags>{0});
    EXPECT_EQ(codeSigning.compiledRequirements(), std::vector<std::string>{updateRequirement().string()});
    EXPECT_EQ(codeSigning.requirementFlags(), std::vector<CodeSigningFlags>{0});
    // Stops the test here if the count is wrong, since the next lines read element 0.
    ASSERT_EQ(codeSigning.validityCalls().size(), 1u);
    EXPECT_EQ(codeSigning.validityCalls()[0].path, bundle);
    // 25 is 1 + 8 + 16, one bit for each of the three options named above, so dropping any of them
    // changes the number.
    EXPECT_EQ(codeSigning.validityCalls()[0].flags, 25u);
    EXPECT_EQ(codeSigning.validityCalls()[0].requirement, updateRequirement().string());
    EXPECT_EQ(codeSigning.informationFlags(), std::vector<CodeSigningFlags>{2});
}

// A bundle that met the requirement is known to carry the required identifier, so unreadable
// signing information doesn't turn success into failure. The identifier then comes from the
// requirement and the team stays empty, even in the second case, where the information has a team
// but no identifier.
TEST_F(CodeSignatureCheckTest, ValidBundleWithoutReadableSignerGivesTheRequiredIdentifier) {
    const std::optional<SigningInformation> informations[] = {
        std::nullopt, SigningInformation{std::nullopt, team}, SigningInformation{}};
    for (const auto& information : informations) {
        FakeCodeSigning::Answer answer;
        answer.information = information;
        const auto result = check(answer);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (Signer{"com.brenhold.norv", std::nullopt}));
    }
    // The information is complete here but comes with an error status: the status counts, and the
    // team in it is not used.
    FakeCodeSigning::Answer failingInformation;
    failingInformation.informationStatus = CodeSigningStatus::internalError;
    failingInformation.information = SigningInformation{"com.brenhold.norv", team};
    EXPECT_EQ(*check(failingInformation), (Signer{"com.brenhold.norv", std::nullopt}));
}

// Unsigned code and an unmet requirement have their own failures; other statuses become invalid
// with the best text there is: the error description, else the message for the status, else
// "OSStatus" and the number.
TEST_F(CodeSignatureCheckTest, StatusMapping) {
    // Only these two statuses get a message. The rows with -1234, 0 and 7 have none and so reach
    // the numeric fallback.
    codeSigning.setMessage(CodeSigningStatus::signatureFailed, "invalid signature (code or signature have been modified)");
    codeSigning.setMessage(CodeSigningStatus::staticCodeNotFound, "the code could not be found");
    struct Case {
        const char* name;
        FakeCodeSigning::Answer answer;
        Failure failure;
    };
    const Case cases[] = {
        {"unsigned", validity(CodeSigningStatus::unsigned_), Failure::notSigned()},
        {"another team", validity(CodeSigningStatus::requirementFailed, SigningInformation{"com.example.other", "OTHERTEAM1"}),
         Failure::requirementNotMet(Signer{"com.example.other", "OTHERTEAM1"})},
        {"ad-hoc, no team", validity(CodeSigningStatus::requirementFailed, SigningInformation{"adhoc", std::nullopt}),
         Failure::requirementNotMet(Signer{"adhoc", std::nullopt})},
        {"requirement not met, signer unreadable", validity(CodeSigningStatus::requirementFailed),
         Failure::requirementNotMet(std::nullopt)},
        {"changed after signing, with a description",
         validity(CodeSigningStatus::resourcesInvalid, std::nullopt, "a sealed resource is missing or invalid"),
         Failure::invalid("a sealed resource is missing or invalid")},
        {"other status, no description: the status message", validity(CodeSigningStatus::signatureFailed),
         Failure::invalid("invalid signature (code or signature have been modified)")},
        {"other status without any message", validity(-1234), Failure::invalid("OSStatus -1234")},
        {"opening fails", opening(CodeSigningStatus::staticCodeNotFound, false),
         Failure::invalid("the code could not be found")},
        {"opening succeeds without an object", opening(CodeSigningStatus::success, false), Failure::invalid("OSStatus 0")},
        {"opening reports a status with an object", opening(7, true), Failure::invalid("OSStatus 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check(c.answer);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.failure);
    }
}

TEST_F(CodeSignatureCheckTest, UncompilableRequirement) {
    const Requirement quoted{"com.brenhold\"norv", team, true, true};
    codeSigning.failRequirement(quoted.string(), CodeSigningStatus::requirementInvalid);
    codeSigning.setMessage(CodeSigningStatus::requirementInvalid, "invalid or corrupted code requirement(s)");
    // The default answer would pass, as in the tests above, so the failure can come only from the
    // requirement, which the fake recognizes by its exact text.
    const auto result = check({}, quoted);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(),
              "the signing requirement could not be compiled: invalid or corrupted code requirement(s)");
    // The requirement is compiled before anything is validated, so a bundle is not validated
    // without it.
    EXPECT_TRUE(codeSigning.validityCalls().empty());
}

// Calls the check directly because the fixture's helper would register an answer for its own path;
// this path has none. No message is set either, so the text shows the bare number.
TEST_F(CodeSignatureCheckTest, MissingBundleIsInvalid) {
    const auto result = CodeSignatureCheck::check(codeSigning, "/nowhere/NORV.app", updateRequirement());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Failure::invalid("OSStatus -67068"));
}

}  // namespace
}  // namespace norv
