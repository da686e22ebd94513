/*
 * Drives the installation of a bundled system extension on a temporary folder, with a code signing
 * double whose answers are set per path and a queue that the test runs by hand. A request goes
 * through submit(), which runs the queue until the delegate has its answer; the tests then compare
 * the delegate's records, the signature checks made and the files on disk. Activation copies the
 * extension from the application bundle into the installed folder, and checkedExecutable()
 * verifies that copy before a start. The end of the code checks separately which paths count as
 * lying in an applications folder.
 */
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "platform/NetworkExtension.h"
#include "support/FakeCodeSigning.h"
#include "support/ManualQueue.h"
#include "support/ReadOnlyFolders.h"
#include "support/TemporaryFolder.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// Serves both as the bundle identifier and as the file name of the extension's executable.
constexpr const char* identifier = "com.brenhold.norv.tunnel";

// Records every answer of the extension manager.
class RecordingDelegate final : public SystemExtensionRequestDelegate {
public:
    // Replies with whatever the test put in action and keeps the pair of properties it was shown,
    // so the length of replacements is the number of times it was asked.
    SystemExtensionReplacementAction actionForReplacingExtension(const std::shared_ptr<SystemExtensionRequest>&,
                                                                 const SystemExtensionProperties& existing,
                                                                 const SystemExtensionProperties& replacement) override {
        replacements.emplace_back(existing, replacement);
        return action;
    }
    void requestNeedsUserApproval(const std::shared_ptr<SystemExtensionRequest>&) override { ++approvals; }
    void didFinishWithResult(const std::shared_ptr<SystemExtensionRequest>&, std::int64_t result) override {
        results.push_back(result);
    }
    void didFailWithError(const std::shared_ptr<SystemExtensionRequest>&, const PlatformError& error) override {
        errors.push_back(error);
    }
    void foundProperties(const std::shared_ptr<SystemExtensionRequest>&,
                         const std::vector<SystemExtensionProperties>& properties) override {
        found.push_back(properties);
    }

    // Replacing is the default, so a test that expects a refusal has to set cancel first.
    SystemExtensionReplacementAction action = SystemExtensionReplacementAction::replace;
    std::vector<std::pair<SystemExtensionProperties, SystemExtensionProperties>> replacements;
    int approvals = 0;
    std::vector<std::int64_t> results;
    std::vector<PlatformError> errors;
    std::vector<std::vector<SystemExtensionProperties>> found;
};

// Puts the same text into both version keys, which is why the properties found later show the
// version twice.
std::string infoPlist(const std::string& bundleIdentifier, const std::string& version) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
           bundleIdentifier + "</string><key>CFBundleShortVersionString</key><string>" + version +
           "</string><key>CFBundleVersion</key><string>" + version + "</string></dict></plist>";
}

// The members are public because the arrange functions of the failure cases, which are no members,
// change them from outside.
class LinuxSystemExtensionsTest : public ::testing::Test {
public:
    // Sets up the state in which an activation succeeds: a bundled copy at 2.0.0, an application
    // signed by the expected team and a bundled copy whose seal holds. No answer is set for the
    // installed copy; tests that have its seal checked add one.
    LinuxSystemExtensionsTest() {
        writeBundledCopy(identifier, "2.0.0");
        FakeCodeSigning::Answer app;
        app.information = SigningInformation{"com.brenhold.norv", std::string(CodeSignatureCheck::team)};
        codeSigning->setAnswer(application, app);
        codeSigning->setAnswer(bundledCopy(), FakeCodeSigning::Answer{});
    }

    fs::path bundledCopy() const {
        return application / "Contents" / "Library" / "SystemExtensions" / (std::string(identifier) + ".systemextension");
    }
    // Writes the version into the executable and the manifest as well as the property list, so a
    // test can tell from the content which version was installed. The executable keeps its name
    // even when another identifier is given, which leaves the identifier in the property list as
    // the one thing that differs.
    void writeBundledCopy(const std::string& bundleIdentifier, const std::string& version) {
        root.write(fs::relative(bundledCopy(), root.path()) / "Contents" / "Info.plist", infoPlist(bundleIdentifier, version));
        root.write(fs::relative(bundledCopy(), root.path()) / "Contents" / "MacOS" / identifier, "provider " + version);
        root.write(fs::relative(bundledCopy(), root.path()) / "Contents" / "_CodeSignature" / "CodeManifest",
                   "manifest of " + version);
    }
    fs::path installedExecutable() const { return installed() / "Contents" / "MacOS" / identifier; }
    std::string installedContent() const { return root.read(fs::relative(installedExecutable(), root.path())); }
    // What the delegate heard, and which copies the seal was checked on.
    std::string answers() const {
        // Everything goes into one string so that it can be handed out of a withReadOnlyFolders()
        // block and compared at once, giving a full picture when it differs.
        std::string text = "results:";
        for (auto result : delegate->results) text += " " + std::to_string(result);
        text += "; errors:";
        for (const auto& error : delegate->errors) text += " " + std::to_string(error.code) + " " + error.localizedDescription;
        text += "; replacements: " + std::to_string(delegate->replacements.size()) + "; checked:";
        for (const auto& call : codeSigning->validityCalls()) text += " " + fs::relative(call.path, root.path()).string();
        return text;
    }
    fs::path installed() const { return LinuxSystemExtensions::installedCopy(root / "installed", identifier); }

    // Sends one request and runs the queue until it is idle. The returned delegate keeps its
    // records from earlier requests, so tests count totals or clear a list first.
    RecordingDelegate& submit(std::shared_ptr<SystemExtensionRequest> request) {
        // Counts final answers: a result, an error or a list of properties. Questions about
        // replacement are not counted, as they come in the middle of a request.
        const auto answers = [&] { return delegate->results.size() + delegate->errors.size() + delegate->found.size(); };
        const std::size_t before = answers();
        extensions->submitRequest(request, delegate);
        // An answer must come through the queue; a caller may not be called back while it is still
        // inside submitRequest().
        EXPECT_EQ(answers(), before) << "answered within the call";
        queue->runUntilIdle();
        return *delegate;
    }
    RecordingDelegate& activate() { return submit(extensions->activationRequest(identifier)); }

    // The order of these members matters, as they are initialized in order of declaration: the
    // paths derive from root, and the environment of extensions takes the queue, the signing
    // double and both folders.
    TemporaryFolder root;
    fs::path application = root / "Applications" / "NORV.app";
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeCodeSigning> codeSigning = std::make_shared<FakeCodeSigning>();
    std::optional<fs::path> applicationsFolder = root / "Applications";
    std::shared_ptr<LinuxSystemExtensions> extensions = std::make_shared<LinuxSystemExtensions>(
        LinuxSystemExtensions::Environment{queue, codeSigning, application, root / "installed", applicationsFolder});
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(LinuxSystemExtensionsTest, ActivationInstallsTheSealedBundledCopyAndItsPropertiesShow) {
    // With nothing installed the request is still answered once, with an empty list.
    EXPECT_EQ(submit(extensions->propertiesRequest(identifier)).found,
              (std::vector<std::vector<SystemExtensionProperties>>{{}}));
    ASSERT_EQ(activate().results, std::vector<std::int64_t>{SystemExtensionResult::completed});
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_TRUE(delegate->replacements.empty());
    EXPECT_EQ(root.read(fs::relative(installed(), root.path()) / "Contents" / "MacOS" / identifier), "provider 2.0.0");
    // The copy was checked against the application's own team under the extension's identifier.
    const auto calls = codeSigning->validityCalls();
    // One check is enough for a first installation: there is no installed copy yet whose seal
    // could be looked at.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, bundledCopy());
    EXPECT_EQ(calls[0].requirement,
              (CodeSignatureCheck::Requirement{identifier, std::string(CodeSignatureCheck::team)}.string()));
    // The signing objects obtained during the activation have all been released again.
    EXPECT_EQ(codeSigning->liveObjects(), 0);

    // Drops the empty answer from the start of the test, so that the single entry expected below
    // is the new one.
    delegate->found.clear();
    const auto found = submit(extensions->propertiesRequest(identifier)).found;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (std::vector<SystemExtensionProperties>{{"2.0.0", "2.0.0", true, false, false}}));
}

TEST_F(LinuxSystemExtensionsTest, AnInstalledCopyIsReplacedOnlyWhenTheDelegateSaysSo) {
    ASSERT_EQ(activate().results.size(), 1u);
    // The bundled copy now differs from the installed 2.0.0, which is what makes the next
    // activation ask the delegate.
    writeBundledCopy(identifier, "2.1.0");

    delegate->action = SystemExtensionReplacementAction::cancel;
    activate();
    ASSERT_EQ(delegate->errors.size(), 1u);
    // Cancelling ends the request with an error and leaves the old copy in place.
    EXPECT_EQ(delegate->errors[0].code, 11);
    EXPECT_EQ(root.read(fs::relative(installed(), root.path()) / "Contents" / "MacOS" / identifier), "provider 2.0.0");

    delegate->action = SystemExtensionReplacementAction::replace;
    activate();
    // Asked twice, once before the cancelled attempt and once before this one. The two results are
    // the first installation and the replacement.
    ASSERT_EQ(delegate->replacements.size(), 2u);
    EXPECT_EQ(delegate->replacements[1].first.bundleShortVersion, "2.0.0");
    EXPECT_EQ(delegate->replacements[1].second.bundleShortVersion, "2.1.0");
    EXPECT_EQ(delegate->results.size(), 2u);
    EXPECT_EQ(root.read(fs::relative(installed(), root.path()) / "Contents" / "MacOS" / identifier), "provider 2.1.0");
    // Nothing of the swap is left beside the installed copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "installed"), fs::directory_iterator()), 1);
}

TEST_F(LinuxSystemExtensionsTest, AnIdenticalInstalledCopyIsAnsweredWithoutRewritingAlsoOnAReadOnlyProfile) {
    ASSERT_EQ(activate().results.size(), 1u);
    // The second activation verifies the installed copy, so the double needs an answer for that
    // path too.
    codeSigning->setAnswer(installed(), FakeCodeSigning::Answer{});
    struct stat before {};
    ASSERT_EQ(::stat(installedExecutable().c_str(), &before), 0);

    // On a read-only file system an attempt to write would fail, so a success here also shows that
    // none was needed.
    const auto text = withReadOnlyFolders({root.path()}, [&] {
        activate();
        return answers();
    });
    if (!text) GTEST_SKIP() << "no read-only file system can be had here";
    // Only the installed copy's seal was checked again; nothing asked, nothing written.
    const std::string installedFolder = fs::relative(installed(), root.path()).string();
    // The two zeros are the first installation and the repeated activation. The checks follow the
    // same order: the bundled copy when it was installed, then the installed copy.
    EXPECT_EQ(*text, "results: 0 0; errors:; replacements: 0; checked: " + fs::relative(bundledCopy(), root.path()).string() +
                         " " + installedFolder);
    struct stat after {};
    ASSERT_EQ(::stat(installedExecutable().c_str(), &after), 0);
    // A file put in place anew would have another inode, and one rewritten in place another
    // modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(LinuxSystemExtensionsTest, AChangedInstalledCopyIsRefusedAtEachStartAndInstalledAfreshAtTheNextActivation) {
    ASSERT_EQ(activate().results.size(), 1u);
    codeSigning->setAnswer(installed(), FakeCodeSigning::Answer{});
    // The intact copy is accepted first, so the refusal below can be put down to the change.
    const auto executable = extensions->checkedExecutable(identifier);
    ASSERT_TRUE(executable.has_value()) << executable.error().localizedDescription;
    EXPECT_EQ(*executable, installedExecutable());

    // The verdict on the seal comes from the answer set for the path, so the changed file goes
    // together with a broken answer.
    root.write(fs::relative(installedExecutable(), root.path()), "changed");
    FakeCodeSigning::Answer broken;
    broken.validityStatus = CodeSigningStatus::resourcesInvalid;
    broken.errorDescription = "a sealed resource is missing or invalid";
    codeSigning->setAnswer(installed(), broken);
    const auto refused = extensions->checkedExecutable(identifier);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().domain, OSSystemExtensionErrorDomain);
    EXPECT_EQ(refused.error().code, 8);
    EXPECT_EQ(refused.error().localizedDescription,
              "The installed extension " + installed().string() +
                  " is not started, as it does not hold to its seal; it is installed afresh at the next activation. The "
                  "extension's signature is not valid: a sealed resource is missing or invalid");

    // The bundled version is the same 2.0.0, yet a copy with a broken seal does not count as
    // identical: the delegate is asked, and the original content is written back.
    ASSERT_EQ(activate().results.size(), 2u);
    EXPECT_EQ(delegate->replacements.size(), 1u) << "asked as for any other installed copy";
    EXPECT_EQ(installedContent(), "provider 2.0.0");
}

TEST_F(LinuxSystemExtensionsTest, AStartFindsNoCopyWhenNoneIsInstalled) {
    const auto refused = extensions->checkedExecutable(identifier);
    ASSERT_FALSE(refused.has_value());
    // A missing copy is reported in the VPN error domain, unlike a copy that is present but
    // refused, which gets the system extension domain.
    EXPECT_EQ(refused.error().domain, NEVPNErrorDomain);
    EXPECT_EQ(refused.error().code, 1);
    EXPECT_EQ(refused.error().localizedDescription, "The tunnel provider com.brenhold.norv.tunnel is not installed.");
}

// Installing on a profile that cannot be written fails with the path that could not be written.
TEST_F(LinuxSystemExtensionsTest, AnInstallThatCannotWriteNamesThePath) {
    struct Case {
        const char* name;
        bool installedBefore;
    };
    for (const Case& c : {Case{"nothing installed yet", false}, Case{"another version installed", true}}) {
        // Each case starts without an installed folder, as the first one would otherwise leave its
        // own behind.
        fs::remove_all(root / "installed");
        if (c.installedBefore) {
            // Installs 1.0.0 and then bundles 2.0.0. With equal versions the activation would be
            // answered without writing and could not fail.
            writeBundledCopy(identifier, "1.0.0");
            ASSERT_EQ(activate().results.size(), 1u);
            writeBundledCopy(identifier, "2.0.0");
        } else {
            // The folder exists beforehand, so it is the writing inside it that fails.
            fs::create_directories(root / "installed");
        }
        // A fresh delegate leaves out the answers from the preparation; submit() reads the member
        // at each call and so uses the new one.
        delegate = std::make_shared<RecordingDelegate>();
        const auto text = withReadOnlyFolders({root.path()}, [&] {
            activate();
            // Gives the message when the outcome is exactly one error of code 1, and otherwise the
            // whole record, which then fails the prefix check below and shows what happened
            // instead.
            return delegate->errors.size() == 1 && delegate->errors[0].code == 1 ? delegate->errors[0].localizedDescription
                                                                                  : answers();
        });
        if (!text) GTEST_SKIP() << "no read-only file system can be had here";
        EXPECT_EQ(text->rfind("The extension could not be installed: ", 0), 0u) << c.name << ": " << *text;
        EXPECT_NE(text->find((root / "installed").string()), std::string::npos) << c.name << ": " << *text;
        // The failed attempt leaves the earlier version's content as it was, or none where nothing
        // was installed.
        EXPECT_EQ(installedContent(), c.installedBefore ? "provider 1.0.0" : "") << c.name;
    }
}

// One way for an activation to fail: arrange spoils a single thing in the fixture's working setup,
// and code is the error expected for it.
struct FailureCase {
    const char* name;
    std::function<void(LinuxSystemExtensionsTest&)> arrange;
    std::int64_t code;
};

class LinuxSystemExtensionsFailureTest : public LinuxSystemExtensionsTest,
                                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LinuxSystemExtensionsFailureTest, FailsWithTheExtensionDomainCodeAndInstallsNothing) {
    // Runs after the fixture's constructor, so everything that arrange leaves alone is still in
    // the state that would succeed.
    GetParam().arrange(*this);
    activate();
    ASSERT_EQ(delegate->errors.size(), 1u) << GetParam().name;
    EXPECT_EQ(delegate->errors[0].domain, OSSystemExtensionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code, GetParam().code);
    EXPECT_FALSE(delegate->errors[0].localizedDescription.empty());
    EXPECT_TRUE(delegate->results.empty());
    EXPECT_FALSE(fs::exists(installed()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxSystemExtensionsFailureTest,
    ::testing::Values(
        FailureCase{"outside the applications folder",
                    [](LinuxSystemExtensionsTest& t) {
                        // The environment is handed over at construction, so another applications
                        // folder takes a new manager. The application stays in Applications, which
                        // does not lie below Elsewhere.
                        t.extensions = std::make_shared<LinuxSystemExtensions>(LinuxSystemExtensions::Environment{
                            t.queue, t.codeSigning, t.application, t.root / "installed", t.root / "Elsewhere"});
                    },
                    3},
        FailureCase{"no applications folder at all",
                    [](LinuxSystemExtensionsTest& t) {
                        // Without a known applications folder the activation is refused with the
                        // same code as outside of it, not let through.
                        t.extensions = std::make_shared<LinuxSystemExtensions>(LinuxSystemExtensions::Environment{
                            t.queue, t.codeSigning, t.application, t.root / "installed", std::nullopt});
                    },
                    3},
        FailureCase{"no bundled copy", [](LinuxSystemExtensionsTest& t) { fs::remove_all(t.bundledCopy()); }, 4},
        FailureCase{"a copy of another identifier", [](LinuxSystemExtensionsTest& t) { t.writeBundledCopy("com.example.other", "2.0.0"); }, 5},
        FailureCase{"a seal that does not hold",
                    [](LinuxSystemExtensionsTest& t) {
                        // The application keeps its good answer, so the failure comes from the
                        // extension's seal alone.
                        FakeCodeSigning::Answer broken;
                        broken.validityStatus = CodeSigningStatus::resourcesInvalid;
                        t.codeSigning->setAnswer(t.bundledCopy(), broken);
                    },
                    8},
        FailureCase{"an application whose signature names no team",
                    [](LinuxSystemExtensionsTest& t) { t.codeSigning->setAnswer(t.application, FakeCodeSigning::Answer{}); }, 8}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "no bundled copy" becomes
        // no_bundled_copy. The results must stay distinct. The cast is needed because isalnum() is
        // undefined for negative char values.
        std::string name = info.param.name;
        for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(ApplicationsFolderTest, ContainsOnlyWhatLiesBelowIt) {
    EXPECT_TRUE(ApplicationsFolder::contains("/home/u/Applications", "/home/u/Applications/NORV.app"));
    // A slash at the end of the folder makes no difference, and the application may lie several
    // levels down.
    EXPECT_TRUE(ApplicationsFolder::contains("/home/u/Applications/", "/home/u/Applications/Tools/NORV.app"));
    // The folder does not contain itself.
    EXPECT_FALSE(ApplicationsFolder::contains("/home/u/Applications", "/home/u/Applications"));
    // Comparing the paths as plain text would accept this one, since ApplicationsOld begins with
    // Applications; whole path components have to match.
    EXPECT_FALSE(ApplicationsFolder::contains("/home/u/Applications", "/home/u/ApplicationsOld/NORV.app"));
    // The ".." is resolved before comparing: the path leads to /home/u/Downloads/NORV.app, outside
    // the folder.
    EXPECT_FALSE(ApplicationsFolder::contains("/home/u/Applications", "/home/u/Applications/../Downloads/NORV.app"));
}

}  // namespace
}  // namespace norv
