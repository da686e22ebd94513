// Sealing bundles and the signing tool's command line.
#include <gtest/gtest.h>

#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSignCommand.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Joined to a bundle path to reach the service and also pasted into the expected error texts, so
// it must match the relative path that the sealer prints, character for character.
const std::string servicePath = "Contents/XPCServices/com.brenhold.norv.updater.xpc";
// Taken from the constant that the update check itself uses, so the test certificates have to
// carry this same team for the successful checks below to hold.
const std::string team(CodeSignatureCheck::team);
const TestSigningIdentities& identities() { return TestSigningIdentities::shared(); }

struct Run {
    int status;
    std::string out;
    std::string err;
};

// Runs the command inside the test process with string streams in place of the terminal, so a test
// can compare the exit status and the exact text of both streams.
Run codesign(std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = CodeSignCommand::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

// Builds a command line that the tool accepts: options in pairs of name and value, then the
// bundle. With notarize false both notary options are left out together, because one without the
// other is a usage error.
std::vector<std::string> signingArguments(const fs::path& bundle, std::string identifier, bool notarize = true) {
    const auto& ids = identities();
    std::vector<std::string> arguments = {"--identifier",   std::move(identifier),
                                          "--key",          ids.developerId.key.string(),
                                          "--certificates", ids.developerId.certificates.string()};
    if (notarize) {
        arguments.insert(arguments.end(), {"--notary-key", ids.notary.key.string(), "--notary-certificate",
                                           ids.notary.certificates.string()});
    }
    arguments.push_back(bundle.string());
    return arguments;
}

// Each test gets its own temporary folder and a freshly built, unsealed application in it. The
// folder must stay declared before app, since members are initialized in declaration order and app
// is built from folder.path().
class CodeSignSealer : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TestBundleBuilder app = TestBundleBuilder::application(folder.path());
    CmsCodeSigning signing{identities().trustedRoots, identities().notaryRoots, 2};
    // The last flag asks for notarization. A check of a bundle without a ticket has to pass false
    // there, as the second half of the first test does.
    const CodeSignatureCheck::Requirement update{"com.brenhold.norv", team, true, true};
};

TEST_F(CodeSignSealer, TheToolSignsAndNotarizesNestedCodeFirstThenTheApplication) {
    // The service goes first because the application's seal is refused unless the code nested in
    // it already has a seal that holds.
    const auto service = codesign(signingArguments(app / servicePath, "com.brenhold.norv.updater"));
    ASSERT_EQ(service.status, 0) << service.err;
    const auto application = codesign(signingArguments(app.path(), "com.brenhold.norv"));
    ASSERT_EQ(application.status, 0) << application.err;
    // One line is printed for the seal and one for the ticket; the second appears here because
    // signingArguments adds the notary options by default.
    EXPECT_EQ(application.out, "sealed " + app.path().string() +
                                   " as com.brenhold.norv\nstapled a notarization ticket to " + app.path().string() +
                                   "\n");
    EXPECT_EQ(CodeSignatureCheck::check(signing, app.path(), update),
              (CodeSignatureCheck::Signer{"com.brenhold.norv", team}));

    // Sealing again after a change replaces the seal and drops the ticket that no longer fits.
    app.resource("late.txt", "late");
    // Only the application is signed again: late.txt lies outside the service, whose own seal
    // therefore still holds. Leaving out the notary options means no new ticket is made, so a
    // ticket file found afterwards could only be the old one.
    ASSERT_EQ(codesign(signingArguments(app.path(), "com.brenhold.norv", false)).status, 0);
    EXPECT_FALSE(fs::exists(app / CodeSealManifest::sealFolder / CodeSeal::ticketName));
    // The signature must pass on its own merits here, so the requirement is the same as update
    // except that it does not ask for notarization.
    EXPECT_EQ(CodeSignatureCheck::check(signing, app.path(), {"com.brenhold.norv", team, true, false}),
              (CodeSignatureCheck::Signer{"com.brenhold.norv", team}));
}

TEST_F(CodeSignSealer, TheToolRefusesAWrongCommandLineWithItsUsage) {
    const auto& ids = identities();
    // In order: nothing at all, no options, no certificates, a notary key without its certificate,
    // an unknown option, a repeated option, two bundles, and an option whose value is missing.
    // Names such as "k" and "c" stand for no real files; the command line has to be refused for
    // its form, with status 2, rather than for a file that cannot be read.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {app.path().string()},
        {"--identifier", "x", "--key", ids.developerId.key.string(), app.path().string()},
        {"--identifier", "x", "--key", "k", "--certificates", "c", "--notary-key", "n", app.path().string()},
        {"--identifier", "x", "--key", "k", "--certificates", "c", "--deep", app.path().string()},
        {"--identifier", "x", "--identifier", "y", "--key", "k", "--certificates", "c", app.path().string()},
        {"--identifier", "x", "--key", "k", "--certificates", "c", "one", "two"},
        {"--identifier", "x", "--key", "k", "--certificates"},
    };
    // Status 2 marks a wrong command line, while a well-formed one that fails to sign gives 1, as
    // the next test expects. Scripts can tell the two apart by this.
    for (const auto& arguments : wrong) {
        const auto run = codesign(arguments);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(run.err.find("usage: norv-codesign --identifier <id>"), std::string::npos) << run.err;
    }
}

TEST_F(CodeSignSealer, TheToolReportsWhyItCannotSign) {
    const auto& ids = identities();
    // Both files are genuine, but the key is the notary's and the certificate the developer's, so
    // the pairing is the one thing that can fail.
    const auto mismatched = codesign({"--identifier", "x", "--key", ids.notary.key.string(), "--certificates",
                                      ids.developerId.certificates.string(), app.path().string()});
    EXPECT_EQ(mismatched.status, 1);
    EXPECT_EQ(mismatched.err, "norv-codesign: the key " + ids.notary.key.string() +
                                  " does not belong to the first certificate of " +
                                  ids.developerId.certificates.string() + "\n");
    // The service was never sealed in this test. The message names the nested code first and then
    // gives the reason found inside it, so the seal folder at its end is relative to the service
    // and not to the application.
    const auto unsealedService = codesign(signingArguments(app.path(), "com.brenhold.norv"));
    EXPECT_EQ(unsealedService.status, 1);
    EXPECT_EQ(unsealedService.err, "norv-codesign: " + app.path().string() + ": nested code " + servicePath +
                                       " must be sealed first and hold: there is no seal in Contents/_CodeSignature\n");
}

TEST_F(CodeSignSealer, RefusesBundlesThatCannotBeSealedSoundly) {
    // A named lambda of its own because ASSERT_EQ returns from the function it stands in, which
    // must therefore return void.
    const auto fifo = [](TestBundleBuilder& b) {
        ASSERT_EQ(::mkfifo((b / "Contents/Resources/pipe").c_str(), 0600), 0);
    };
    // Each row spoils the bundle in one way and gives the exact error. For the relative link, the
    // target is resolved from Contents/Resources: the first two .. steps reach the bundle's root
    // and the other two leave it. The absolute link is refused with the same words.
    const struct {
        const char* name;
        std::function<void(TestBundleBuilder&)> prepare;
        std::string error;
    } cases[] = {
        {"link out of the bundle", [](auto& b) { b.symlink("Contents/Resources/hosts", "../../../../etc/hosts"); },
         "Contents/Resources/hosts is a symbolic link that leads out of the bundle"},
        {"absolute link", [](auto& b) { b.symlink("Contents/Resources/hosts", "/etc/hosts"); },
         "Contents/Resources/hosts is a symbolic link that leads out of the bundle"},
        {"something else in the seal folder", [](auto& b) { b.file("Contents/_CodeSignature/notes", "x"); },
         "Contents/_CodeSignature/notes is not part of a seal; remove it first"},
        {"a named pipe", fifo, "Contents/Resources/pipe is neither a file, a folder nor a symbolic link"},
        {"a changed nested service", [](auto& b) { b.file(servicePath + "/Contents/Info.plist", "changed"); },
         "nested code " + servicePath +
             " must be sealed first and hold: Contents/Info.plist was modified after sealing"},
    };
    for (const auto& c : cases) {
        TemporaryFolder caseFolder;
        auto bundle = TestBundleBuilder::application(caseFolder.path());
        // The service is sealed before prepare runs, so a missing nested seal cannot hide the
        // error that a row is about. The last row then changes the service to break that seal. The
        // null identity makes the seal ad hoc.
        ASSERT_TRUE(CodeSealer::seal(bundle / servicePath, "com.brenhold.norv.updater", nullptr, 1).has_value());
        c.prepare(bundle);
        const auto sealed = CodeSealer::seal(bundle.path(), "com.brenhold.norv", nullptr, 1);
        ASSERT_FALSE(sealed.has_value()) << c.name;
        EXPECT_EQ(sealed.error(), c.error) << c.name;
        // A refused bundle must not be left with a manifest, or it could later pass for one that
        // was sealed.
        EXPECT_FALSE(fs::exists(bundle / CodeSealManifest::sealFolder / CodeSeal::manifestName)) << c.name;
    }

    app.remove("Contents");
    EXPECT_EQ(CodeSealer::seal(app.path(), "com.brenhold.norv", nullptr, 1).error(),
              app.path().string() + " is not a bundle: it has no Contents folder");
    // The bundle still lacks its Contents folder here, yet the error is about the identifier, so
    // the identifier has to be checked before the folder.
    EXPECT_EQ(CodeSealer::seal(app.path(), "", nullptr, 1).error(), "the signing identifier is empty");
}

#if defined(NORV_DEVELOPMENT_CODESIGN_FOLDER) && defined(NORV_CODESIGN_TOOL)
// The build's own tool and the identity the build made with openssl sign bundles that the
// updater's checks accept, with the trust settings the build compiles in by default.
TEST(CodeSignDevelopmentIdentity, SignsBundlesThatPassTheUpdateChecks) {
    const fs::path identity = NORV_DEVELOPMENT_CODESIGN_FOLDER;
    TemporaryFolder folder;
    const auto app = TestBundleBuilder::application(folder.path());
    // Starts the built tool as a real child process and returns its exit status. It gives -1 when
    // the tool could not be started or did not exit normally; exit statuses run from 0 to 255, so
    // the two cannot be confused.
    const auto runTool = [&](const fs::path& bundle, const std::string& identifier) {
        std::vector<std::string> arguments = {NORV_CODESIGN_TOOL,
                                              "--identifier",
                                              identifier,
                                              "--key",
                                              (identity / "development-signing.key.pem").string(),
                                              "--certificates",
                                              (identity / "development-signing.chain.pem").string(),
                                              "--notary-key",
                                              (identity / "development-notary-signer.key.pem").string(),
                                              "--notary-certificate",
                                              (identity / "development-notary-signer.pem").string(),
                                              bundle.string()};
        // These pointers lead into the strings of arguments, which must neither change nor go away
        // before the spawn call. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Sends the child's standard output to /dev/null but leaves its error stream alone, so the
        // reason for a failure still shows in the test log.
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        // posix_spawn does not search PATH, so NORV_CODESIGN_TOOL has to be a path to the tool. It
        // returns an error number instead of setting errno, hence the comparison with zero.
        const int spawned = ::posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) return -1;
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(runTool(app / servicePath, "com.brenhold.norv.updater"), 0);
    ASSERT_EQ(runTool(app.path(), "com.brenhold.norv"), 0);

    // The trust settings are other files than the signer files given to the tool, so both the
    // signing and the notary certificate have to be accepted through them.
    CmsCodeSigning signing(identity / "development-root.pem", identity / "development-notary.pem");
    EXPECT_EQ(CodeSignatureCheck::check(signing, app.path(), {"com.brenhold.norv", team, true, true}),
              (CodeSignatureCheck::Signer{"com.brenhold.norv", team}));
    EXPECT_EQ(CodeSignatureCheck::check(signing, app / servicePath, {"com.brenhold.norv.updater", team, true, false}),
              (CodeSignatureCheck::Signer{"com.brenhold.norv.updater", team}));
}
#endif

}  // namespace
}  // namespace norv
