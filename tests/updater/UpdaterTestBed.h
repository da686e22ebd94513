// What the updater's tests share: an installed NORV.app with its updater service in a temporary
// home, the doubles and real adapters the updater runs on, and helpers for the stand-in
// application (tests/updater/programs/norv_test_app.cpp) that real bundles run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/linux/process/BsdtarUnpacker.h"
#include "adapters/linux/process/LinuxProcesses.h"
#include "adapters/linux/process/LinuxWorkspace.h"
#include "adapters/linux/system/SteadyBlockingClock.h"
#include "support/CapturingLog.h"
#include "support/CapturingSystemLog.h"
#include "support/FakeBundle.h"
#include "support/FakeCodeSigning.h"
#include "support/FakeFileAttributes.h"
#include "support/FakeFolders.h"
#include "support/FakeProcesses.h"
#include "support/FakeWorkspace.h"
#include "support/ManualBlockingClock.h"
#include "support/ManualClock.h"
#include "support/TestPrograms.h"
#include "update_core/CodeSignatureCheck.h"
#include "updater/UpdaterEnvironment.h"
#include "updater/UpdaterLog.h"

namespace norv {

std::string readFile(const std::filesystem::path& path);
// A signer of the maker's team, as a valid update's signature answers.
FakeCodeSigning::Answer signedByTeam(std::string_view identifier, std::string_view team = CodeSignatureCheck::team);

// Passes everything to a FakeCodeSigning, with every ".../unpacked/NORV.app" (whose staging
// folder has a fresh name each time) asked about as `stagedApp`.
class StagedPathCodeSigning final : public CodeSigning {
public:
    static inline const std::filesystem::path stagedApp = "/staged/unpacked/NORV.app";

    explicit StagedPathCodeSigning(FakeCodeSigning& fake) : fake_(fake) {}

    StaticCodeResult createStaticCode(const std::filesystem::path& path, CodeSigningFlags flags) override;
    RequirementResult createRequirement(std::string_view text, CodeSigningFlags flags) override {
        return fake_.createRequirement(text, flags);
    }
    ValidityResult checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                 const CodeRequirement* requirement) override {
        return fake_.checkValidity(code, flags, requirement);
    }
    SigningInformationResult copySigningInformation(const StaticCode& code, CodeSigningFlags flags) override {
        return fake_.copySigningInformation(code, flags);
    }
    std::optional<std::string> errorMessage(OSStatus status) override { return fake_.errorMessage(status); }

private:
    FakeCodeSigning& fake_;
};

class UpdaterTestBed {
public:
    static constexpr ProcessIdentifier appProcess = 512;

    UpdaterTestBed();

    // The process that asks the service; it runs the installed app.
    ProcessIdentifier caller = appProcess;

    // The ports the updater gets; tests switch the ones that can be either real or doubles.
    UpdaterEnvironment environment();
    Processes* processes = &linuxProcesses;
    Workspace* workspace = &fakeWorkspace;
    BlockingClock* blockingClock = &manualBlockingClock;
    ArchiveUnpacker* unpacker = &bsdtar;

    const std::filesystem::path& root() const { return folders.root(); }
    std::filesystem::path applications() const { return root() / "Applications"; }
    std::filesystem::path installedApp() const { return applications() / "NORV.app"; }
    // The names in the Applications folder, sorted: nothing but "NORV.app" once a swap is over.
    std::vector<std::string> applicationsEntries() const;
    std::filesystem::path serviceBundle() const;
    std::filesystem::path appSupport() const;
    std::filesystem::path archive() const { return appSupport() / "update.zip"; }
    std::filesystem::path resultFile() const { return appSupport() / "update-result.json"; }
    std::filesystem::path stagingRoot() const { return log.folder(); }
    // The staging folders under the updater's folder.
    std::vector<std::filesystem::path> stagingFolders() const;

    // Lays out NORV.app with the identifier and version in `folder`; with a behaviour it runs
    // the stand-in app, else a script that ends at once.
    std::filesystem::path makeApp(const std::filesystem::path& folder, std::string_view version,
                                  const std::optional<nlohmann::json>& behaviour = std::nullopt,
                                  std::string_view identifier = "com.brenhold.norv");
    // update.zip holding the items of `folder`.
    void writeArchive(const std::filesystem::path& folder, const std::vector<std::string>& items);

    // The lines the updater logged (without the standard-output prefix).
    std::vector<std::string> notes() const;

    FakeFolders folders;
    ManualClock clock{Date::fromUnix(1'800'000'000)};
    ManualBlockingClock manualBlockingClock;
    SteadyBlockingClock steadyBlockingClock;
    LinuxProcesses linuxProcesses;
    FakeProcesses fakeProcesses;
    FakeWorkspace fakeWorkspace;
    LinuxWorkspace linuxWorkspace;
    FakeCodeSigning codeSigning;
    StagedPathCodeSigning stagedCodeSigning{codeSigning};
    BsdtarUnpacker bsdtar;
    FakeFileAttributes fileAttributes;
    CapturingSystemLog systemLog;
    CapturingLog standardOutput;
    UpdaterLog log{systemLog, standardOutput, folders, clock, 4711};
    FakeBundle bundle;
};

}  // namespace norv
