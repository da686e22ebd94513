/*
 * Launches application bundles and finds running ones by walking the process folder. Each launch
 * gets a detached thread that spawns the program, reports to the completion and then reaps the
 * child. The lookups go from process number to executable to bundle, and then to the identifier in
 * the bundle's Info.plist. They keep nothing between calls, so each one reads the processes
 * afresh.
 */
#include "adapters/linux/process/LinuxWorkspace.h"

#include <charconv>
#include <map>
#include <system_error>
#include <thread>

#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/process/LinuxRunningApplication.h"
#include "adapters/linux/process/ProcessBundle.h"
#include "adapters/linux/process/ProcessSpawn.h"

namespace norv {
namespace {

// Accepts a folder name only if all of it is a positive number: "12" gives 12, while "12a" stops
// before its end, "self" does not parse and "0" is below 1. A number too large for the type is
// refused through the error code.
std::optional<ProcessIdentifier> processNumber(const std::string& name) {
    ProcessIdentifier value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || value < 1) return std::nullopt;
    return value;
}

PlatformError unsupported() {
    return {"NSPOSIXErrorDomain", static_cast<std::int64_t>(std::errc::not_supported),
            std::make_error_code(std::errc::not_supported).message()};
}

}  // namespace

bool LinuxWorkspace::openURL(const Url&) { return false; }

void LinuxWorkspace::open(const std::vector<Url>&, const std::filesystem::path&, OpenConfiguration,
                          OpenCompletion completion) {
    // The refusal is delivered from another thread, so the completion does not run inside the
    // caller's own call.
    if (completion) std::thread([completion = std::move(completion)] { completion(unsupported()); }).detach();
}

void LinuxWorkspace::openApplication(const std::filesystem::path& application, OpenConfiguration,
                                     OpenApplicationCompletion completion) {
    // Read before the thread starts, so that the thread captures only values and never touches
    // this object, which may be gone by then.
    const auto executable = LinuxBundle(application).executablePath();
    std::thread([executable, completion = std::move(completion)] {
        SpawnOptions options;
        options.newSession = true;
        // A descriptor equal to its own number leaves the stream as inherited; standard input
        // keeps the default -1, the null device.
        options.standardOutput = 1;
        options.standardError = 2;
        const auto child = spawnProcess(executable, {executable.string()}, options);
        // Without a completion there is nobody to tell, but a started child must still be reaped.
        if (!completion) {
            if (child) waitForChild(*child);
            return;
        }
        if (!child) {
            completion(std::nullopt, PlatformError{"NSPOSIXErrorDomain", child.error(),
                                                   std::generic_category().message(child.error()) + " (" +
                                                       executable.string() + ")"});
            return;
        }
        // Reported before the wait, which lasts as long as the application runs.
        completion(static_cast<ProcessIdentifier>(*child), std::nullopt);
        waitForChild(*child);
    }).detach();
}

std::optional<std::filesystem::path> LinuxWorkspace::urlForApplicationToOpen(const Url&) const { return std::nullopt; }

std::vector<std::filesystem::path> LinuxWorkspace::urlsForApplicationsToOpen(const Url&) const { return {}; }

std::optional<std::filesystem::path> LinuxWorkspace::urlForApplication(std::string_view) const { return std::nullopt; }

std::vector<std::shared_ptr<RunningApplication>> LinuxWorkspace::runningApplications(
    std::string_view bundleIdentifier) const {
    std::vector<std::shared_ptr<RunningApplication>> found;
    std::map<std::filesystem::path, std::optional<std::string>> identifiers;  // one Info.plist read per bundle
    std::error_code error;
    // An error while listing ends the walk, and what was found so far is returned.
    for (std::filesystem::directory_iterator it(proc_, error), end; !error && it != end; it.increment(error)) {
        const auto process = processNumber(it->path().filename().string());
        if (!process) continue;
        const auto executable = ProcessBundle::executableOf(*process, proc_);
        const auto bundle = executable ? ProcessBundle::bundleOfExecutable(*executable) : std::nullopt;
        if (!bundle) continue;
        // A bundle without an identifier is remembered too, as an empty optional, so several
        // processes of one bundle cost one lookup.
        auto known = identifiers.find(*bundle);
        if (known == identifiers.end()) {
            known = identifiers.emplace(*bundle, LinuxBundle(*bundle).infoString("CFBundleIdentifier")).first;
        }
        // An empty optional equals no string, so a bundle without an identifier never matches.
        if (known->second == bundleIdentifier) {
            found.push_back(std::make_shared<LinuxRunningApplication>(known->second, *bundle, *process));
        }
    }
    return found;
}

// Null when the process has no readable executable or runs outside a bundle; a bundle without an
// identifier still gives an application.
std::shared_ptr<RunningApplication> LinuxWorkspace::runningApplication(ProcessIdentifier processIdentifier) const {
    const auto executable = ProcessBundle::executableOf(processIdentifier, proc_);
    const auto bundle = executable ? ProcessBundle::bundleOfExecutable(*executable) : std::nullopt;
    if (!bundle) return nullptr;
    return std::make_shared<LinuxRunningApplication>(LinuxBundle(*bundle).infoString("CFBundleIdentifier"), *bundle,
                                                     processIdentifier);
}

}  // namespace norv
