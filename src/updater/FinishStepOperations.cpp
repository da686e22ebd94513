// The operations the finishing step's main sequence is built from.
#include <memory>
#include <mutex>
#include <system_error>

#include "update_core/BundleFacts.h"
#include "update_core/CodeSignatureCheck.h"
#include "update_core/StagedUpdate.h"
#include "update_core/UpdateVersion.h"
#include "updater/FileOperations.h"
#include "updater/FinishStep.h"

namespace norv {
namespace fs = std::filesystem;
namespace {

// Small blocking operations that check a replaced bundle, open it and watch or stop the resulting
// process. The waits share one pattern: probe, sleep for pollInterval on the blocking clock, and
// probe once more after the deadline. Operations that can refuse return a text for failure and
// nullopt for success, while relaunch returns nullopt when it has no process to report. A process
// identifier below 1 counts as gone without a probe, so waiting on it ends at once.
bool isGone(const Processes& processes, ProcessIdentifier process) {
    return process < 1 || processes.probe(process) == ProcessProbe::noSuchProcess;
}

bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Falls back to a purely textual clean-up when the path cannot be resolved, for example because it
// no longer exists, so callers get a comparable path either way.
fs::path resolvingSymlinks(const fs::path& path) {
    std::error_code code;
    fs::path resolved = fs::canonical(path, code);
    return code ? path.lexically_normal() : resolved;
}

}  // namespace

// Returns true as soon as the process is gone and false if it outlives the timeout.
bool FinishStep::waitForExit(ProcessIdentifier process, Seconds timeout) {
    BlockingClock& clock = environment_.blockingClock;
    const Seconds deadline = clock.now() + timeout;
    while (clock.now() < deadline) {
        if (isGone(environment_.processes, process)) return true;
        clock.sleep(pollInterval);
    }
    // The last probe catches an exit during the final sleep, and gives a timeout of 0 one real
    // check although the loop never runs.
    return isGone(environment_.processes, process);
}

int FinishStep::stripQuarantine(const fs::path& under) {
    int removed = 0;
    // The recursive iterator does not yield its own starting folder, so the root is handled
    // separately.
    if (environment_.fileAttributes.removeExtendedAttribute(under, quarantineAttribute)) ++removed;
    std::error_code code;
    // An error while walking ends the loop, and the count reached so far is still returned. Links
    // to folders are not followed, so the walk stays inside the bundle.
    for (fs::recursive_directory_iterator it(under, fs::directory_options::skip_permission_denied, code), end;
         !code && it != end; it.increment(code)) {
        if (environment_.fileAttributes.removeExtendedAttribute(it->path(), quarantineAttribute)) ++removed;
    }
    return removed;
}

// Repeats, on the bundle at its destination, the signature and version checks that the service
// made on the staged copy. Nullopt means it passed.
std::optional<std::string> FinishStep::checkInPlace(const fs::path& bundle, const fs::path& replacing,
                                                    const std::string& expectedVersion, const Note& note) {
    const auto installed = BundleFacts::read(replacing);
    const auto expected = UpdateVersion::parse(expectedVersion);
    if (!installed || !expected) {
        return "the old bundle's Info.plist or the version " + expectedVersion + " could not be read";
    }
    // The required identifier comes from the old bundle, so the new one cannot choose the identity
    // it is measured against.
    const CodeSignatureCheck::Requirement requirement{installed->identifier, std::string(CodeSignatureCheck::team),
                                                      true, true};
    const auto signer = CodeSignatureCheck::check(environment_.codeSigning, bundle, requirement);
    if (!signer) return "refused at the destination: " + signer.error().description();
    note("signature OK at the destination: " + signer->description());
    // The new bundle's own facts are read after its signature has been accepted; keep this order.
    const auto checked = StagedUpdate::check(BundleFacts::read(bundle), *installed, *expected);
    if (!checked) return "refused at the destination: " + checked.error().description();
    return std::nullopt;
}

bool FinishStep::write(const UpdateResult& record, const fs::path& to) {
    // A bare file name lies in the working folder, which is there already.
    Expected<void, PlatformError> written;
    if (!to.parent_path().empty()) written = FileOperations::createDirectories(to.parent_path());
    // Skipped when the folder could not be created, so the log names the first step that failed.
    if (written) written = record.write(to);
    if (!written) {
        environment_.log.note("finish: could not write the result to " + to.string() + ": " +
                              written.error().localizedDescription);
        return false;
    }
    return true;
}

std::optional<ProcessIdentifier> FinishStep::relaunch(const fs::path& bundle, const Note& note) {
    // The completion may come after the wait gave up, so it writes into storage it shares.
    struct Answer {
        std::mutex mutex;
        std::optional<ProcessIdentifier> processIdentifier;
        std::optional<PlatformError> error;
        OneShotSignal done;
    };
    auto answer = std::make_shared<Answer>();
    // A new instance is requested so that a copy already running is not merely brought to the
    // front in its place.
    environment_.workspace.openApplication(
        bundle, OpenConfiguration{.activates = true, .createsNewApplicationInstance = true},
        [answer](std::optional<ProcessIdentifier> processIdentifier, std::optional<PlatformError> error) {
            {
                std::lock_guard lock(answer->mutex);
                answer->processIdentifier = processIdentifier;
                answer->error = std::move(error);
            }
            // Signalled after both fields are stored and the lock is released, so a woken waiter
            // finds a complete answer.
            answer->done.signal();
        });
    // Giving up does not cancel the request: the application may still open later, with no
    // identifier returned for it. stopCopies can find such a process because it searches by bundle
    // location.
    if (!environment_.blockingClock.wait(answer->done, relaunchTimeout)) {
        note("relaunch of " + bundle.string() + " timed out");
        return std::nullopt;
    }
    std::lock_guard lock(answer->mutex);
    if (answer->processIdentifier) {
        note("opened " + bundle.string() + " (pid " + std::to_string(*answer->processIdentifier) + ")");
        return answer->processIdentifier;
    }
    note("could not open " + bundle.string() + ": " + (answer->error ? answer->error->localizedDescription : "?"));
    return std::nullopt;
}

// The report is the disappearance of the result file: nullopt means it is gone, a text says why
// waiting ended without it. Without a process to watch, the file and the deadline decide.
std::optional<std::string> FinishStep::awaitReport(const fs::path& resultFile, std::optional<ProcessIdentifier> from,
                                                   Seconds timeout) {
    BlockingClock& clock = environment_.blockingClock;
    const Seconds deadline = clock.now() + timeout;
    bool processEnded = false;
    while (clock.now() < deadline) {
        if (!fileExists(resultFile)) return std::nullopt;
        if (from && isGone(environment_.processes, *from)) {
            processEnded = true;
            break;
        }
        clock.sleep(pollInterval);
    }
    // Looks again because the app may have removed the file and quit between the loop's file check
    // and its process probe; that counts as a report.
    if (!fileExists(resultFile)) return std::nullopt;
    if (processEnded) return "the new app quit before it finished launching";
    return "the new app did not finish launching within " + std::to_string(static_cast<long long>(timeout.count())) +
           " s";
}

void FinishStep::stopCopies(const fs::path& bundle, const Note& note) {
    const auto facts = BundleFacts::read(bundle);
    if (!facts) return;
    // Both sides are resolved before comparing, since one folder can be reached by two spellings,
    // such as /var and /private/var on macOS.
    const fs::path resolved = resolvingSymlinks(bundle);
    for (const auto& application : environment_.workspace.runningApplications(facts->identifier)) {
        const auto location = application->bundleURL();
        // Copies with the same identifier in other places are left running, as are those whose
        // location is unknown.
        if (!location || resolvingSymlinks(*location) != resolved) continue;
        application->forceTerminate();
        waitForExit(application->processIdentifier(), stopTimeout);
        note("stopped the new app (pid " + std::to_string(application->processIdentifier()) + ")");
    }
}

}  // namespace norv
