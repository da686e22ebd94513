/*
 * Lays out an installed app on disk and wires the fake bundle, workspace and signature answers to
 * it, so that a test starts with an app that is running and whose staged update passes as signed.
 * A test then changes the public members and asks for the environment, which dereferences the
 * switchable port pointers at that moment. A port has to be switched before that call to be part
 * of the environment it returns.
 */
#include "UpdaterTestBed.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/TestArchive.h"
#include "support/TestBundleBuilder.h"
#include "update_core/UpdaterXPC.h"

namespace norv {
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a caller cannot tell it from an
    // empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FakeCodeSigning::Answer signedByTeam(std::string_view identifier, std::string_view team) {
    FakeCodeSigning::Answer answer;
    answer.information = SigningInformation{std::string(identifier), std::string(team)};
    return answer;
}

CodeSigning::StaticCodeResult StagedPathCodeSigning::createStaticCode(const fs::path& path, CodeSigningFlags flags) {
    // Both the name and its parent folder have to match: ".../x1/unpacked/NORV.app" is asked about
    // as stagedApp, while "/Applications/NORV.app" keeps its own path and its own answer.
    const bool staged = path.filename() == "NORV.app" && path.parent_path().filename() == "unpacked";
    return fake_.createStaticCode(staged ? stagedApp : path, flags);
}

UpdaterTestBed::UpdaterTestBed() {
    makeApp(applications(), "1.0.0");
    bundle.setBundlePath(serviceBundle());
    bundle.setExecutablePath(serviceBundle() / "Contents/MacOS/com.brenhold.norv.updater");
    fakeWorkspace.addRunningApplication("com.brenhold.norv", installedApp(), appProcess);
    codeSigning.setAnswer(StagedPathCodeSigning::stagedApp, signedByTeam("com.brenhold.norv"));
    fs::create_directories(appSupport());
}

UpdaterEnvironment UpdaterTestBed::environment() {
    return {bundle, folders, clock, *blockingClock, *processes, *workspace, stagedCodeSigning, *unpacker,
            fileAttributes, log};
}

fs::path UpdaterTestBed::serviceBundle() const {
    return installedApp() / "Contents/XPCServices/com.brenhold.norv.updater.xpc";
}

fs::path UpdaterTestBed::appSupport() const { return UpdaterXPC::appSupport(folders.home(), "com.brenhold.norv"); }

std::vector<fs::path> UpdaterTestBed::stagingFolders() const {
    std::vector<fs::path> found;
    std::error_code ignored;
    // With the error code a folder that does not exist yet gives an empty list instead of an
    // exception, and a failing step ends the loop.
    for (fs::directory_iterator it(stagingRoot(), ignored), end; !ignored && it != end; it.increment(ignored)) {
        // The staging root is also the log's folder, so plain files in it are passed over.
        if (it->is_directory()) found.push_back(it->path());
    }
    return found;
}

std::vector<std::string> UpdaterTestBed::applicationsEntries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (fs::directory_iterator it(applications(), ignored), end; !ignored && it != end; it.increment(ignored)) {
        names.push_back(it->path().filename().string());
    }
    // Directory iteration has no defined order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path UpdaterTestBed::makeApp(const fs::path& folder, std::string_view version,
                                 const std::optional<nlohmann::json>& behaviour, std::string_view identifier) {
    auto app = TestBundleBuilder::application(folder, identifier, version);
    if (behaviour) useTestApp(app.path(), *behaviour);
    return app.path();
}

void UpdaterTestBed::writeArchive(const fs::path& folder, const std::vector<std::string>& items) {
    TestArchive::zip(archive(), folder, items);
}

std::vector<std::string> UpdaterTestBed::notes() const {
    std::vector<std::string> notes;
    for (const auto& entry : systemLog.entries()) notes.push_back(entry.message);
    return notes;
}

}  // namespace norv
