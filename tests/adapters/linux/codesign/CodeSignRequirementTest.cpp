/*
 * Checks the compiler that turns a code requirement's text into a list of clauses. The texts that
 * the update checks write must compile to the expected clauses in order, comments and spacing must
 * make no difference, and anything else must be refused with a message that gives the place. The
 * first test takes its text from CodeSignatureCheck, so it ties the writer of requirements to
 * their reader.
 */
#include <gtest/gtest.h>

#include "adapters/linux/codesign/CompiledCodeRequirement.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {

using Clause = CompiledCodeRequirement::Clause;
using Kind = Clause::Kind;

TEST(CodeSignRequirement, CompilesEveryRequirementTheUpdateChecksWrite) {
    // These two numbers identify certificate extensions. The first is expected on certificate 1
    // and the second on the leaf, which the clauses below write as 0.
    const std::string developerIdCa = "1.2.840.113635.100.6.2.6";
    const std::string developerIdApplication = "1.2.840.113635.100.6.1.13";
    const struct {
        bool developerIDOnly;
        bool notarized;
        std::vector<Clause> clauses;
    } cases[] = {
        {false,
         false,
         {{Kind::anchorTrusted, "", 0},
          {Kind::identifier, "com.brenhold.norv", 0},
          {Kind::leafOrganizationalUnit, "NORVTEAM01", 0}}},
        {true,
         true,
         {{Kind::anchorTrusted, "", 0},
          {Kind::identifier, "com.brenhold.norv", 0},
          {Kind::certificateExtension, developerIdCa, 1},
          {Kind::certificateExtension, developerIdApplication, 0},
          {Kind::leafOrganizationalUnit, "NORVTEAM01", 0},
          {Kind::notarized, "", 0}}},
    };
    for (const auto& c : cases) {
        // The text is generated and not spelled out here, so a change in how CodeSignatureCheck
        // words a requirement fails this test if the compiler does not follow.
        const CodeSignatureCheck::Requirement requirement{"com.brenhold.norv", "NORVTEAM01", c.developerIDOnly,
                                                          c.notarized};
        const auto compiled = CompiledCodeRequirement::compile(requirement.string());
        ASSERT_TRUE(compiled.has_value()) << requirement.string() << ": " << compiled.error();
        EXPECT_EQ(compiled->clauses(), c.clauses) << requirement.string();
    }
}

TEST(CodeSignRequirement, SkipsCommentsAndSpacingBetweenWords) {
    // A tab, a line feed and even an empty comment separate words, brackets may have spaces around
    // them, and a quoted text may follow its word directly. The space inside the quotes belongs to
    // the identifier and is kept.
    const auto compiled = CompiledCodeRequirement::compile(
        "/* first */ anchor\tapple generic/**/and\ncertificate 1 [ field.1.2.3 ] /* CA */ and identifier\"a b\"");
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_EQ(compiled->clauses(), (std::vector<Clause>{{Kind::anchorTrusted, "", 0},
                                                        {Kind::certificateExtension, "1.2.3", 1},
                                                        {Kind::identifier, "a b", 0}}));
}

// The whole message is compared, offset included. Offsets count characters from 0: in the first
// case the quote after "com.brenhold" closes the text at 24, so the stray word starts at 25. When
// the text ends too early the offset is its length, as with the 12 characters of "anchor apple".
TEST(CodeSignRequirement, RefusesAnythingOutsideTheClausesItKnows) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"identifier \"com.brenhold\"norv\" and anchor apple generic",
         "expected \"and\" or the end of the requirement at offset 25, found \"norv\""},
        {"", "the requirement is empty"},
        {"/* only a comment */", "the requirement is empty"},
        {"anchor apple", "expected \"generic\" at offset 12, found the end of the requirement"},
        {"anchor apple generic or notarized",
         "expected \"and\" or the end of the requirement at offset 21, found \"or\""},
        {"anchor apple generic and", "expected a clause at offset 24, found the end of the requirement"},
        {"anchor apple generic /* open", "unterminated comment at offset 21"},
        {"identifier \"open", "unterminated text at offset 11"},
        {"identifier com.brenhold.norv",
         "expected the identifier in double quotes at offset 11, found \"com.brenhold.norv\""},
        {"certificate 2[field.1.2.3]", "expected \"leaf\" or \"1\" at offset 12, found \"2\""},
        {"certificate root[field.1.2.3]", "expected \"leaf\" or \"1\" at offset 12, found \"root\""},
        {"certificate leaf[subject.CN] = \"x\"", "unsupported certificate field \"subject.CN\" at offset 17"},
        {"certificate 1[subject.OU] = \"x\"", "unsupported certificate field \"subject.OU\" at offset 14"},
        {"certificate leaf[field.1..2]", "unsupported certificate field \"field.1..2\" at offset 17"},
        {"certificate leaf[field.7.1]", "unsupported certificate field \"field.7.1\" at offset 17"},
        {"certificate leaf[subject.OU] \"x\"", "expected \"=\" at offset 29, found the text \"x\""},
        {"!notarized", "unexpected character '!' at offset 0"},
        {"anchor apple generic and (notarized)", "unexpected character '(' at offset 25"},
        {"info[CFBundleVersion] = \"1\"", "expected a clause at offset 0, found \"info\""},
    };
    // A field is accepted only on the certificate it is meant for: subject.OU compiles for the
    // leaf but is refused on certificate 1. The numbers after "field." must form an object
    // identifier, so an empty part as in 1..2 is refused, and so is a first number above 2 as in
    // 7.1.
    for (const auto& c : cases) {
        const auto compiled = CompiledCodeRequirement::compile(c.text);
        // Fatal, because the next line reads the error, which exists only when compiling failed.
        ASSERT_FALSE(compiled.has_value()) << c.text;
        EXPECT_EQ(compiled.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace norv
