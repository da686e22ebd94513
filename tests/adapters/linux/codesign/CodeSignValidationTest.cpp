// The code-signing adapter end to end: bundles laid out and sealed at test time with keys made at
// test time, checked through the port and through the update checks that use it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealStatus.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Files = TestSigningIdentities::Files;

// The default for validity(). Tests that want nested code left out pass their own flags.
constexpr CodeSigningFlags updateCheckFlags =
    CodeSigningFlag::checkAllArchitectures | CodeSigningFlag::checkNestedCode | CodeSigningFlag::strictValidate;
const std::string appIdentifier = "com.brenhold.norv";
const std::string serviceIdentifier = "com.brenhold.norv.updater";
// Relative to the application folder, in the form the application's manifest and the error
// messages use.
const std::string servicePath = "Contents/XPCServices/com.brenhold.norv.updater.xpc";
// Taken from the check itself, so the expected texts follow the team that the check really asks
// for.
const std::string team(CodeSignatureCheck::team);

const TestSigningIdentities& identities() { return TestSigningIdentities::shared(); }

// Throws where an identity cannot be loaded, which GoogleTest reports as a failure of the running
// test, so callers get a usable identity or do not go on.
CodeSigningIdentity load(const Files& files) {
    auto identity = CodeSigningIdentity::load(files.key, files.certificates);
    if (!identity) throw std::runtime_error(identity.error());
    return std::move(*identity);
}

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content and creates the file if there is none. The stream closes on return,
// so a check that follows reads the new bytes.
void writeAll(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Status and description are compared together, so a case fails when the right code comes with the
// wrong reason.
struct Outcome {
    OSStatus status;
    std::optional<std::string> description;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Lets GoogleTest print both values when a comparison fails. It has to stay in the namespace of
// Outcome to be found.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.status << " " << outcome.description.value_or("(none)");
}

class CodeSignValidation : public ::testing::Test {
protected:
    // The application with its updater service, both signed by signer (ad hoc without one) and,
    // with a notary, notarized.
    void sign(const Files* signer = &identities().developerId, const Files* notary = &identities().notary) {
        // Holds the identity for the whole function, because key below is a bare pointer into it.
        // Without a signer both stay empty, and a null key makes the seal ad hoc.
        const auto identity = signer ? std::optional<CodeSigningIdentity>(load(*signer)) : std::nullopt;
        const auto* key = identity ? &*identity : nullptr;
        // The service goes first. The application's manifest lists the files of the service's seal
        // too, so sealing the service afterwards would change files that are already sealed.
        expectSealed(CodeSealer::seal(app.path() / servicePath, serviceIdentifier, key, 2));
        expectSealed(CodeSealer::seal(app.path(), appIdentifier, key, 2));
        // Comes last because a ticket vouches for one finished seal. Only the application gets
        // one; the service has none of its own.
        if (notary) expectSealed(CodeSealer::staple(app.path(), load(*notary), 2));
    }

    // A failed ASSERT leaves only this function. The failure is recorded and the test fails, but
    // the caller runs on.
    static void expectSealed(const Expected<void, std::string>& result) {
        ASSERT_TRUE(result.has_value()) << result.error();
    }

    Outcome validity(CodeSigningFlags flags = updateCheckFlags, const std::string& requirementText = "") {
        // A new code object for each call, so nothing that an earlier check may have kept can
        // affect this answer. Creating one succeeds for an unsigned bundle as well; the missing
        // seal shows up in checkValidity.
        auto code = signing.createStaticCode(app.path(), CodeSigningFlag::none);
        EXPECT_EQ(code.status, CodeSigningStatus::success);
        std::unique_ptr<CodeRequirement> requirement;
        // An empty text means no requirement: the null pointer passed on leaves only the seal
        // itself to be judged.
        if (!requirementText.empty()) {
            auto compiled = signing.createRequirement(requirementText, CodeSigningFlag::none);
            EXPECT_EQ(compiled.status, CodeSigningStatus::success) << requirementText;
            requirement = std::move(compiled.requirement);
        }
        // The requirement is only lent to the check; the pointer above owns it until this function
        // returns.
        const auto result = signing.checkValidity(*code.code, flags, requirement.get());
        return {result.status, result.errorDescription};
    }

    // Re-signs the application's manifest after edit changed its items: a seal that its signer
    // made as it is, so only the checks of the contents can find what is wrong with the bundle.
    void resealManifest(const std::function<void(std::map<std::string, CodeSealManifest::Item>&)>& edit) {
        const auto sealFolder = app.path() / CodeSealManifest::sealFolder;
        const auto bytes = readAll(sealFolder / CodeSeal::manifestName);
        auto manifest = CodeSealManifest::parse(asBytes(bytes));
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        auto items = manifest->items();
        edit(items);
        // Keeps the identifier and writes the changed items back in canonical form and order, so
        // the result parses as long as the paths themselves are acceptable.
        const auto edited = CodeSealManifest(manifest->identifier(), std::move(items)).serialized();
        // Signs with the Developer ID identity, whoever signed the bundle before.
        const auto identity = load(identities().developerId);
        auto signature = CmsDetachedSignature::sign(edited, identity.key.get(), identity.certificate.get(),
                                                    identity.intermediates.get());
        ASSERT_TRUE(signature.has_value());
        // Manifest and signature are replaced together, since the signature is made over exactly
        // these bytes. A ticket stapled earlier stays as it was.
        writeAll(sealFolder / CodeSeal::manifestName, toString(edited));
        writeAll(sealFolder / CodeSeal::signatureName, toString(*signature));
    }

    // Describes a file with this content as sealing would, with the digest in lower-case
    // hexadecimal. The executable argument has to agree with the file on disk, or the check
    // reports the mode and not what the test is after.
    static CodeSealManifest::Item fileItem(std::string_view content, bool executable = false) {
        return {CodeSealManifest::ItemType::file, "", hexLowercase(Sha256::hash(asBytes(content))), executable, ""};
    }

    Expected<CodeSignatureCheck::Signer, CodeSignatureCheck::Failure> check(
        const CodeSignatureCheck::Requirement& requirement) {
        return CodeSignatureCheck::check(signing, app.path(), requirement);
    }

    // Puts success and failure into one string. The prefix "signer " marks success, so an accepted
    // signer cannot be mistaken for a refusal that names the same team.
    static std::string describe(const Expected<CodeSignatureCheck::Signer, CodeSignatureCheck::Failure>& result) {
        return result.has_value() ? "signer " + result->description() : result.error().description();
    }

    // Declared before app, which is laid out inside it. Members are initialized in this order and
    // destroyed in reverse.
    TemporaryFolder folder;
    TestBundleBuilder app =
        TestBundleBuilder::application(folder.path(), appIdentifier, "2.1.0").resource("a.txt", "alpha");
    CmsCodeSigning signing{identities().trustedRoots, identities().notaryRoots, 2};
    // What the updater service asks of an update and of its caller.
    const CodeSignatureCheck::Requirement update{appIdentifier, team, true, true};
    // With both flags off, the team's certificate without Developer ID and a seal without a ticket
    // are accepted, but an untrusted chain or another team is still refused.
    const CodeSignatureCheck::Requirement caller{appIdentifier, team, false, false};
};

TEST_F(CodeSignValidation, ANotarizedDeveloperIdSignatureOfTheTeamGivesItsIdentifierAndTeam) {
    // Added before signing so that the seal covers a symbolic link and an empty folder too; added
    // later, they would be reported as not sealed.
    app.symlink("Contents/Resources/current", "a.txt").folder("Contents/Resources/empty");
    sign();
    const CodeSignatureCheck::Signer expected{appIdentifier, team};
    EXPECT_EQ(check(update), expected);
    EXPECT_EQ(check(caller), expected);
    // The service passes by its own seal, checked as a bundle in its own right. The last flag is
    // off because sign() staples no ticket to it.
    EXPECT_EQ(CodeSignatureCheck::check(signing, app.path() / servicePath,
                                        CodeSignatureCheck::Requirement{serviceIdentifier, team, true, false}),
              (CodeSignatureCheck::Signer{serviceIdentifier, team}));
}

TEST_F(CodeSignValidation, SignersThatAreNotTheNotarizedDeveloperIdTeamFailTheUpdateRequirement) {
    const auto& ids = identities();
    const std::string otherTeam(TestSigningIdentities::otherTeam);
    // The refusal names the team found, with "-" where there is none. For an untrusted chain it
    // still names the team written in the certificate, so the text can show the expected team and
    // be a refusal all the same.
    const auto signedAs = [](const std::string& who) {
        return "the bundle is signed as com.brenhold.norv signed by team " + who +
               "; an update must be signed by Developer ID team " + team + " and notarized";
    };
    const std::string asCaller = "signer com.brenhold.norv signed by team " + team;
    // The last four kinds of signer differ in what they mean for the two requirements. Where only
    // Developer ID or the ticket is lacking, the update is refused and the caller accepted; where
    // the chain itself fails, both are refused.
    const struct {
        const char* name;
        const Files* signer;
        const Files* notary;
        std::string update;
        std::string caller;
    } cases[] = {
        {"another team", &ids.otherTeamDeveloperId, &ids.notary, signedAs(otherTeam), signedAs(otherTeam)},
        {"a certificate without a team", &ids.withoutTeam, &ids.notary, signedAs("-"), signedAs("-")},
        {"an ad-hoc seal", nullptr, &ids.notary, signedAs("-"), signedAs("-")},
        {"the team without Developer ID", &ids.plainTeam, &ids.notary, signedAs(team), asCaller},
        {"a chain to an untrusted root", &ids.untrustedRoot, &ids.notary, signedAs(team), signedAs(team)},
        {"a certificate for TLS servers", &ids.serverAuthenticationOnly, &ids.notary, signedAs(team), signedAs(team)},
        {"an expired certificate", &ids.expired, &ids.notary, signedAs(team), signedAs(team)},
        {"no ticket", &ids.developerId, nullptr, signedAs(team), asCaller},
        {"a ticket by an untrusted notary", &ids.developerId, &ids.untrustedNotary, signedAs(team), asCaller},
    };
    // The same bundle is sealed anew in each round. The case without a ticket follows rounds that
    // stapled one, so it also relies on sealing to drop the ticket of the seal before.
    for (const auto& c : cases) {
        sign(c.signer, c.notary);
        EXPECT_EQ(describe(check(update)), c.update) << c.name;
        EXPECT_EQ(describe(check(caller)), c.caller) << c.name;
    }
}

TEST_F(CodeSignValidation, TheFailedClauseAndItsReasonAreInTheDescription) {
    const auto& ids = identities();
    // The text that the update check itself produces, so the clauses named below are those it
    // really uses.
    const std::string requirement = update.string();
    // Each case breaks one thing and leaves the rest in order, so the clause named is the one that
    // case is about. The words "unable to get local issuer certificate" come from OpenSSL and are
    // passed through as the reason. Certificates count from the leaf at 0, so certificate 1 is its
    // issuer.
    const struct {
        const char* name;
        const Files* signer;
        const Files* notary;
        std::string description;
    } cases[] = {
        {"untrusted root", &ids.untrustedRoot, &ids.notary,
         "the code does not meet anchor apple generic: the signing certificate is not trusted: "
         "unable to get local issuer certificate"},
        {"TLS server certificate", &ids.serverAuthenticationOnly, &ids.notary,
         "the code does not meet anchor apple generic: the signing certificate is not trusted: "
         "it is not meant for code signing"},
        {"no Developer ID", &ids.plainTeam, &ids.notary,
         "the code does not meet certificate 1[field.1.2.840.113635.100.6.2.6]: the certificate lacks that extension"},
        {"no ticket", &ids.developerId, nullptr, "the code does not meet notarized: no notarization ticket is stapled"},
        {"untrusted notary", &ids.developerId, &ids.untrustedNotary,
         "the code does not meet notarized: the notarization ticket is not by a trusted notary: "
         "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        sign(c.signer, c.notary);
        EXPECT_EQ(validity(updateCheckFlags, requirement),
                  (Outcome{CodeSigningStatus::requirementFailed, c.description}))
            << c.name;
    }
}

// The requirement is weighed while the files are read, but a changed file outranks an unmet
// requirement, as when the contents are compared first.
TEST_F(CodeSignValidation, AChangedFileOutranksAnUnmetRequirement) {
    // Signed by another team, so the requirement is unmet from the start; the write below then
    // adds the second failure.
    sign(&identities().otherTeamDeveloperId);
    writeAll(app / "Contents/Resources/a.txt", "changed");
    EXPECT_EQ(describe(check(update)),
              "the bundle's signature is not valid: Contents/Resources/a.txt was modified after sealing");
}

TEST_F(CodeSignValidation, ATicketVouchesOnlyForTheSealItWasMadeFor) {
    sign();
    // Kept in memory, because sealing again below leaves the bundle without this ticket.
    const auto ticket = readAll(app.path() / CodeSealManifest::sealFolder / CodeSeal::ticketName);
    // Another sealed file makes another manifest, and so a seal that the saved ticket was not made
    // for.
    app.resource("b.txt", "beta");
    sign(&identities().developerId, nullptr);
    // The ticket file is not covered by the manifest, so putting the old one back leaves the seal
    // intact. What fails is the notarized clause alone.
    writeAll(app.path() / CodeSealManifest::sealFolder / CodeSeal::ticketName, ticket);
    EXPECT_EQ(validity(updateCheckFlags, "notarized").description,
              "the code does not meet notarized: the notarization ticket is not valid for this seal: "
              "the signature does not match the content");
}

TEST_F(CodeSignValidation, RemovingTheSignatureLeavesAnAdHocSealThatNoRequirementOfTheTeamAccepts) {
    sign();
    // The manifest stays and still matches the files, so a check without a requirement succeeds
    // below. Success there says that the contents agree with the manifest, not who sealed them;
    // that is what the requirement is for.
    fs::remove(app.path() / CodeSealManifest::sealFolder / CodeSeal::signatureName);
    EXPECT_EQ(validity(), (Outcome{CodeSigningStatus::success, std::nullopt}));
    EXPECT_EQ(describe(check(caller)),
              "the bundle is signed as com.brenhold.norv signed by team -; an update must be "
              "signed by Developer ID team " +
                  team + " and notarized");
}

TEST_F(CodeSignValidation, AnyChangeAfterSealingMakesTheSignatureInvalid) {
    const std::string serviceExecutable = servicePath + "/Contents/MacOS/com.brenhold.norv.updater";
    // Takes the builder as an argument because each case works on a bundle of its own.
    const auto seal = [](TestBundleBuilder& b) { return b.path() / CodeSealManifest::sealFolder; };
    // Each case makes one change after sealing and gives the exact status and text for it. "alphA"
    // is as long as "alpha", so the size cannot give that change away and the digest has to. An
    // added link is reported as not sealed, before the question of where it leads comes up.
    const struct {
        const char* name;
        std::function<void(TestBundleBuilder&)> change;
        Outcome outcome;
    } cases[] = {
        {"changed file",
         [](auto& b) { b.resource("a.txt", "alphA"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/a.txt was modified after sealing"}},
        {"changed file of the nested service",
         [&](auto& b) { b.file(serviceExecutable, "#!/bin/sh\nexit 1\n", true); },
         {CodeSigningStatus::resourcesInvalid, serviceExecutable + " was modified after sealing"}},
        {"added file",
         [](auto& b) { b.resource("b.txt", "beta"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/b.txt was added and is not sealed"}},
        {"added folder",
         [](auto& b) { b.folder("Contents/Resources/new"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/new was added and is not sealed"}},
        {"added file beside the bundle's contents",
         [](auto& b) { b.file("README", "hi"); },
         {CodeSigningStatus::resourcesInvalid, "README was added and is not sealed"}},
        {"removed file",
         [](auto& b) { b.remove("Contents/Resources/a.txt"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/a.txt is sealed but missing"}},
        {"executable bit set",
         [](auto& b) { fs::permissions(b / "Contents/Resources/a.txt", fs::perms::owner_exec, fs::perm_options::add); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/a.txt became executable after sealing"}},
        {"file swapped for a link",
         [](auto& b) { b.remove("Contents/Resources/a.txt").symlink("Contents/Resources/a.txt", "../Info.plist"); },
         {CodeSigningStatus::resourcesInvalid,
          "Contents/Resources/a.txt was a file when sealed and is now a symbolic link"}},
        {"link to outside the bundle added",
         [](auto& b) { b.symlink("Contents/Resources/out", "/etc/passwd"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/Resources/out was added and is not sealed"}},
        {"extra file in the seal folder",
         [&](auto& b) { writeAll(seal(b) / "CodeResources", "x"); },
         {CodeSigningStatus::resourcesInvalid, "Contents/_CodeSignature/CodeResources is not part of the seal"}},
        {"manifest of another bundle",
         [&](auto& b) {
             TemporaryFolder other;
             // Holds "beta" where this bundle holds "alpha", so its manifest differs from the
             // signed one. The file would not match that manifest either, but the signature is
             // what gets reported.
             auto copy = TestBundleBuilder::application(other.path(), appIdentifier, "2.1.0").resource("a.txt", "beta");
             expectSealed(CodeSealer::seal(copy.path() / servicePath, serviceIdentifier, nullptr, 1));
             expectSealed(CodeSealer::seal(copy.path(), appIdentifier, nullptr, 1));
             fs::copy_file(copy.path() / CodeSealManifest::sealFolder / CodeSeal::manifestName,
                           seal(b) / CodeSeal::manifestName, fs::copy_options::overwrite_existing);
         },
         {CodeSigningStatus::signatureFailed,
          "the signature does not match the sealed manifest: the signature does not match the content"}},
        {"garbage in place of the signature",
         [&](auto& b) { writeAll(seal(b) / CodeSeal::signatureName, "not DER"); },
         {CodeSigningStatus::signatureFailed,
          "the signature does not match the sealed manifest: the signature cannot be decoded"}},
        {"manifest removed",
         [&](auto& b) { fs::remove(seal(b) / CodeSeal::manifestName); },
         {CodeSealStatus::resourcesNotFound, "Contents/_CodeSignature holds a seal without its CodeManifest"}},
        {"manifest replaced by a link to itself elsewhere",
         [&](auto& b) {
             // The manifest moves out of the bundle and a link takes its place. Its bytes are
             // unchanged and the signature would still match, so the refusal comes from the link
             // alone.
             fs::rename(seal(b) / CodeSeal::manifestName, b.path().parent_path() / "manifest");
             fs::create_symlink(b.path().parent_path() / "manifest", seal(b) / CodeSeal::manifestName);
         },
         {CodeSealStatus::badObjectFormat, "Contents/_CodeSignature/CodeManifest is a symbolic link, not a file"}},
    };
    for (const auto& c : cases) {
        // Belongs to this round only: the bundle is gone when the round ends, so app is laid out
        // again at the start of the next one.
        TemporaryFolder caseFolder;
        app = TestBundleBuilder::application(caseFolder.path(), appIdentifier, "2.1.0").resource("a.txt", "alpha");
        sign();
        c.change(app);
        EXPECT_EQ(validity(), c.outcome) << c.name;
        // The update check passes the reason on behind its own prefix. Reading the description
        // through the pointer requires each case above to give one.
        EXPECT_EQ(describe(check(update)), "the bundle's signature is not valid: " + *c.outcome.description) << c.name;
    }
}

TEST_F(CodeSignValidation, ASealThatNamesLinksOrPathsOutOfTheBundleIsInvalidEvenWhenSigned) {
    sign();
    // The link lies two levels down, in Contents/Resources, and its target climbs four, which ends
    // two levels above the bundle.
    app.symlink("Contents/Resources/passwd", "../../../../etc/passwd");
    // Names the link exactly as it is on disk. Otherwise the check would report an added item and
    // never get to where the link leads.
    resealManifest([](auto& items) {
        items["Contents/Resources/passwd"] = {CodeSealManifest::ItemType::symlink, "", "", false,
                                              "../../../../etc/passwd"};
    });
    EXPECT_EQ(validity(), (Outcome{CodeSealStatus::invalidSymlink,
                                   "Contents/Resources/passwd is a symbolic link that leads out of the bundle"}));

    // Takes the link away and seals again, so the second half starts from a bundle that is in
    // order.
    app.remove("Contents/Resources/passwd");
    sign();
    resealManifest([](auto& items) { items["../outside"] = fileItem("x"); });
    EXPECT_EQ(validity(),
              (Outcome{CodeSealStatus::badObjectFormat,
                       "the sealed manifest is malformed: line 3 names the path ../outside that steps through .."}));
}

// A file on a link's way counts as a folder level, as the link's text reads: the check follows
// links through the sealed folders and links alone, and must come to the same answer.
TEST_F(CodeSignValidation, ALinkThroughAFileIsFollowedByItsNames) {
    // Counted from Contents/Resources, two levels down: a.txt makes it three, three ".." lead back
    // to the top, and x is inside. A fourth ".." goes one above and is refused. With "deeper"
    // there are four levels, so four ".." end at the top again.
    const struct {
        const char* target;
        std::optional<Outcome> outcome;
    } cases[] = {
        {"a.txt/../../../x", std::nullopt},
        {"a.txt/../../../..", Outcome{CodeSealStatus::invalidSymlink,
                                      "Contents/Resources/through is a symbolic link that leads out of the bundle"}},
        {"a.txt/deeper/../../../../x", std::nullopt},
    };
    // Sealed once with a plain target so that the manifest has an item for the link; each round
    // then only swaps the target.
    app.symlink("Contents/Resources/through", "a.txt");
    sign();
    for (const auto& c : cases) {
        app.remove("Contents/Resources/through");
        app.symlink("Contents/Resources/through", c.target);
        // The disk and the manifest have to name the same target, or the check would find a
        // changed link and not follow it.
        resealManifest([&](auto& items) { items["Contents/Resources/through"].target = c.target; });
        EXPECT_EQ(validity(), c.outcome.value_or(Outcome{CodeSigningStatus::success, std::nullopt})) << c.target;
    }
}

TEST_F(CodeSignValidation, NestedCodeIsCheckedWithItsOwnSeal) {
    const std::string serviceExecutable = servicePath + "/Contents/MacOS/com.brenhold.norv.updater";
    sign();
    // The service changes after its own sealing and the application's seal is made over the change.
    const std::string changed = "#!/bin/sh\nexit 2\n";
    // Kept executable as before, so the content is all that differs from the service's own seal.
    app.file(serviceExecutable, changed, true);
    // Only the application's manifest learns the new digest. The service's manifest still holds
    // the old one, so the two seals disagree about the same file.
    resealManifest([&](auto& items) { items[serviceExecutable] = fileItem(changed, true); });
    EXPECT_EQ(validity(), (Outcome{CodeSealStatus::badNestedCode, "nested code " + servicePath +
                                                                      " is not valid: " + serviceExecutable +
                                                                      " was modified after sealing"}));
    // Without the flag for nested code only the application's seal is weighed, and that one
    // matches the changed file.
    EXPECT_EQ(validity(CodeSigningFlag::strictValidate).status, CodeSigningStatus::success);

    // Seals both bundles again over the changed executable, so that the missing seal below is the
    // one thing wrong.
    sign();
    const auto serviceSeal = servicePath + "/" + std::string(CodeSealManifest::sealFolder);
    fs::remove_all(app / serviceSeal);
    // Drops the removed files from the application's manifest as well. Left in, they would be
    // reported as sealed but missing before the service is looked at.
    resealManifest([&](auto& items) {
        // The prefix matches the seal folder itself and what lies in it, so no item is left below
        // a folder that is no longer named.
        std::erase_if(items, [&](const auto& item) { return item.first.starts_with(serviceSeal); });
    });
    EXPECT_EQ(validity(),
              (Outcome{CodeSealStatus::unsignedNestedCode, "nested code " + servicePath + " is not signed"}));
}

TEST_F(CodeSignValidation, AnUnsignedBundleIsNotCodeSignedAndAMissingOneIsInvalid) {
    // Nothing has been sealed yet, since the fixture only lays the bundle out.
    EXPECT_EQ(validity(), (Outcome{CodeSigningStatus::unsigned_, "there is no seal in Contents/_CodeSignature"}));
    EXPECT_EQ(describe(check(update)), "the bundle is not code-signed");
    // A folder that merely holds files, with no seal, reads the same.
    EXPECT_EQ(describe(CodeSignatureCheck::check(signing, folder.path(), update)), "the bundle is not code-signed");
    // A missing folder is kept apart from an unsigned one: it is reported as an invalid signature
    // and not as the absence of one.
    EXPECT_EQ(describe(CodeSignatureCheck::check(signing, folder.path() / "Missing.app", update)),
              "the bundle's signature is not valid: no bundle folder was found at the path");
}

TEST_F(CodeSignValidation, AnIdentifierHoldingAQuoteMakesTheRequirementUncompilable) {
    sign();
    // The bundle is signed and notarized as the update asks, so the refusal comes from the
    // requirement's text. It is reported as a text that does not compile, not as a requirement the
    // bundle fails to meet.
    const CodeSignatureCheck::Requirement quoted{"com.brenhold\"norv", team, true, true};
    EXPECT_EQ(describe(check(quoted)),
              "the signing requirement could not be compiled: the requirement text is invalid or not supported");
}

TEST_F(CodeSignValidation, UnreadableTrustSettingsMakeTheCheckFailRatherThanPass) {
    // With a bundle that would pass under the usual settings, the files named below are the only
    // cause of failure.
    sign();
    // Never created, to stand for a file that cannot be opened; the next one can be read but holds
    // no certificate.
    const auto missing = folder.path() / "no-roots.pem";
    const auto notPem = folder.write("not-pem.pem", "hello\n");
    const struct {
        fs::path roots;
        fs::path notaries;
        std::string description;
    } cases[] = {
        {missing, identities().notaryRoots, "the trust settings " + missing.string() + " cannot be read"},
        {notPem, identities().notaryRoots, "the trust settings " + notPem.string() + " hold no certificate"},
        {identities().trustedRoots, missing, "the trust settings " + missing.string() + " cannot be read"},
    };
    for (const auto& c : cases) {
        // Constructing it with unusable files gives no error here. The failure comes out in the
        // check, as a reason that names the file.
        CmsCodeSigning misconfigured(c.roots, c.notaries, 1);
        EXPECT_EQ(describe(CodeSignatureCheck::check(misconfigured, app.path(), update)),
                  "the bundle's signature is not valid: " + c.description);
    }
}

TEST_F(CodeSignValidation, SigningInformationNamesTheSealsIdentifierAndTheLeafsTeam) {
    const auto information = [this](CodeSigningFlags flags) {
        auto code = signing.createStaticCode(app.path(), CodeSigningFlag::none);
        return signing.copySigningInformation(*code.code, flags).information;
    };
    // Asked before sign() has run: a bundle without a seal gives no information at all, not an
    // empty identifier.
    EXPECT_EQ(information(CodeSigningFlag::signingInformation), std::nullopt);
    sign(&identities().otherTeamDeveloperId);
    EXPECT_EQ(information(CodeSigningFlag::signingInformation),
              (SigningInformation{appIdentifier, std::string(TestSigningIdentities::otherTeam)}));
    // The seal does have a team here, but without the flag for signing information only the
    // identifier is given.
    EXPECT_EQ(information(CodeSigningFlag::none), (SigningInformation{appIdentifier, std::nullopt}));
}

// After a check, one code object's information still describes the seal as it reads then: the
// seal the check found holding, and any seal that replaced it since.
TEST_F(CodeSignValidation, SigningInformationAfterACheckDescribesTheSealAsItReadsNow) {
    sign(&identities().otherTeamDeveloperId, nullptr);
    // This one object serves all the questions below. A new one for each would not show whether
    // something kept from the check outlives the seal it came from.
    auto code = signing.createStaticCode(app.path(), CodeSigningFlag::none);
    // Passes although the signer is of another team, because no requirement is given.
    ASSERT_EQ(signing.checkValidity(*code.code, updateCheckFlags, nullptr).status, CodeSigningStatus::success);
    const auto information = [&](CodeSigningFlags flags) {
        return signing.copySigningInformation(*code.code, flags).information;
    };
    EXPECT_EQ(information(CodeSigningFlag::signingInformation),
              (SigningInformation{appIdentifier, std::string(TestSigningIdentities::otherTeam)}));
    EXPECT_EQ(information(CodeSigningFlag::none), (SigningInformation{appIdentifier, std::nullopt}));

    // Seals the same bundle by the expected team while the code object lives on, so the answer has
    // to change from the other team to this one.
    sign();
    EXPECT_EQ(information(CodeSigningFlag::signingInformation), (SigningInformation{appIdentifier, team}));
    // An edit that changes nothing writes the same items with a new signature. With the signature
    // then removed, the manifest reads as before but the team has to be gone, so the answer cannot
    // rest on the manifest alone.
    resealManifest([](auto&) {});
    fs::remove(app.path() / CodeSealManifest::sealFolder / CodeSeal::signatureName);
    EXPECT_EQ(information(CodeSigningFlag::signingInformation), (SigningInformation{appIdentifier, std::nullopt}));
}

TEST_F(CodeSignValidation, EveryStatusItReportsHasAMessage) {
    // A status that the adapter newly reports has to be added here by hand; the list is not
    // derived from the constants.
    for (const OSStatus status :
         {CodeSigningStatus::requirementFailed, CodeSigningStatus::requirementInvalid,
          CodeSigningStatus::resourcesInvalid, CodeSigningStatus::signatureFailed, CodeSigningStatus::unsigned_,
          CodeSigningStatus::staticCodeNotFound, CodeSigningStatus::internalError, CodeSealStatus::invalidSymlink,
          CodeSealStatus::resourceNotSupported, CodeSealStatus::badNestedCode, CodeSealStatus::unsignedNestedCode,
          CodeSealStatus::badObjectFormat, CodeSealStatus::resourcesNotFound, CodeSealStatus::signatureNotVerifiable}) {
        EXPECT_TRUE(signing.errorMessage(status).has_value()) << status;
    }
    // A status without a message falls back to its bare number, so the text shown is not empty.
    EXPECT_EQ(CodeSignatureCheck::statusMessage(signing, -1), "OSStatus -1");
}

}  // namespace
}  // namespace norv
