/*
 * Checks an update request from the application that contains this service, then prepares the new
 * bundle and starts the process that will swap it in. A request enters through
 * `stageWithExpectedVersion`, runs through `doStage` and ends in one reply: none for success, else
 * a text. `doStage` goes from cheap checks on the caller and the host to a fresh staging folder,
 * unpacking, signature and version checks, and only then starts a copy of this bundle with
 * "--finish". The installed bundle is read here but never changed; replacing it is left to
 * `FinishStep`, after the application has quit.
 */
#include "updater/UpdaterService.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "foundation/LogText.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "update_core/BundleFacts.h"
#include "update_core/CodeSignatureCheck.h"
#include "update_core/StagedUpdate.h"
#include "update_core/UpdateVersion.h"
#include "update_core/UpdaterXPC.h"
#include "updater/FileOperations.h"

namespace norv {
namespace fs = std::filesystem;
namespace {

// A refusal carries a finished sentence for the user, while `platformError` wraps a failed system
// operation; `stage` tells the two apart by the variant's type and logs them as "refused" or
// "failed".
UpdaterService::Result<void> refuse(std::string message) {
    return unexpected(UpdaterService::Error(UpdaterService::Refusal{std::move(message)}));
}

UpdaterService::Error platformError(PlatformError error) { return UpdaterService::Error(std::move(error)); }

// The path with "." and ".." parts resolved and no trailing separator.
fs::path standardized(const fs::path& path) {
    // Purely textual, so symbolic links are not followed. "/A/NORV.app/Contents/../" normalises to
    // "/A/NORV.app/", whose last part is empty, and the parent step then gives "/A/NORV.app". The
    // root "/" has no relative path and stays as it is.
    fs::path normal = path.lexically_normal();
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal;
}

std::string oneDecimal(double value) {
    char text[32];
    // At most 31 characters fit; `snprintf` cuts a longer number short instead of overrunning the
    // buffer. 2.34 gives "2.3".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

UpdaterService::UpdaterService(const std::shared_ptr<XpcConnection>& connection, UpdaterEnvironment& environment)
    : connection_(connection), environment_(environment) {}

void UpdaterService::stageWithExpectedVersion(std::string expectedVersion, Reply reply) {
    stage(expectedVersion, reply);
}

// Climbs from the service to the application by folder names alone:
// "/A/NORV.app/Contents/XPCServices/U.xpc" passes through "XPCServices" and "Contents" and yields
// "/A/NORV.app". Any other layout, or a top folder without the ".app" extension, yields none.
std::optional<fs::path> UpdaterService::hostApp(const Bundle& serviceBundle) {
    const fs::path service = standardized(serviceBundle.bundlePath());
    const fs::path services = service.parent_path();
    const fs::path contents = services.parent_path();
    if (service.filename().empty() || services.filename() != "XPCServices" || contents.filename() != "Contents") {
        return std::nullopt;
    }
    fs::path candidate = contents.parent_path();
    if (candidate.extension() != ".app") return std::nullopt;
    return candidate;
}

void UpdaterService::stage(const std::string& expectedVersion, const Reply& reply) {
    auto staged = doStage(expectedVersion);
    if (staged) {
        // Success means that the finishing step was started, not that the update is installed;
        // that outcome goes to the result file.
        reply(std::nullopt);
    } else if (const auto* refusal = std::get_if<Refusal>(&staged.error())) {
        // The texts name what the archive holds; the log keeps them on one line.
        environment_.log.note("refused: " + LogText::outside(refusal->message));
        reply(refusal->message);
    } else {
        const auto& error = std::get<PlatformError>(staged.error());
        environment_.log.note("failed: " + LogText::outside(error.localizedDescription));
        reply(error.localizedDescription);
    }
}

UpdaterService::Result<void> UpdaterService::doStage(const std::string& expectedVersion) {
    UpdaterLog& log = environment_.log;
    const auto connection = connection_.lock();
    // 0 stands for a connection that is already gone.
    const ProcessIdentifier caller = connection ? connection->processIdentifier() : 0;

    const auto host = hostApp(environment_.bundle);
    if (!host) {
        return refuse("the updater service is not inside an app (" + environment_.bundle.bundlePath().string() + ")");
    }
    const std::string hostPath = host->string();
    log.note("stage requested by pid " + std::to_string(caller) + " for " + hostPath + ", version " + expectedVersion);

    // Only the very bundle that holds this service may ask: another copy of the application
    // with the same signature must not get its archive swapped into this one's place.
    const auto running = environment_.workspace.runningApplication(caller);
    const auto callerBundle = running ? running->bundleURL() : std::nullopt;
    // Both paths went through `standardized`, so a trailing separator makes no difference. The
    // comparison is textual: the same bundle reached through a symbolic link counts as another
    // one.
    if (!callerBundle || standardized(*callerBundle) != *host) {
        return refuse("the update was requested by something other than the app that holds this updater");
    }
    // macOS runs a quarantined application from a randomised, read-only path with this part in it,
    // where the bundle cannot be replaced. Testing this before the folder's writability gives the
    // user the advice that helps.
    if (hostPath.find("/AppTranslocation/") != std::string::npos) {
        return refuse("NORV is running from a quarantined location. Move it to Applications, open it from there "
                      "and try again");
    }
    // The folder around the bundle matters, because the finishing step creates and renames hidden
    // items beside the bundle.
    const fs::path hostFolder = host->parent_path();
    if (!environment_.fileAttributes.isWritable(hostFolder)) {
        return refuse("NORV cannot replace itself in " + hostFolder.string() + ": the folder is not writable by this account");
    }
    const auto installed = BundleFacts::read(*host);
    if (!installed) return refuse("the installed app at " + hostPath + " has no readable Info.plist");
    const auto expected = UpdateVersion::parse(expectedVersion);
    if (!expected) return refuse(expectedVersion + " is not a version");

    // The archive and result paths come from the installed bundle's identifier; the caller
    // supplies nothing but the version text.
    const fs::path appSupport = UpdaterXPC::appSupport(environment_.folders.home(), installed->identifier);
    const fs::path archive = appSupport / UpdaterXPC::zipName;
    const fs::path resultFile = appSupport / UpdaterXPC::resultName;
    if (!environment_.fileAttributes.isReadable(archive)) return refuse("the downloaded file is gone");

    // Nothing has been written to disk up to here except log lines, so the refusals above have no
    // staging folder to clean up.
    auto staging = makeStagingFolder();
    if (!staging) return unexpected(std::move(staging).error());
    const fs::path unpacked = *staging / unpackedFolderName;
    if (auto created = FileOperations::createDirectories(unpacked); !created) {
        return unexpected(platformError(std::move(created).error()));
    }
    const auto removeStaging = [&] {
        std::error_code ignored;
        fs::remove_all(*staging, ignored);
    };

    const Seconds unpackStart = environment_.blockingClock.now();
    auto outcome = environment_.unpacker.unpack(archive, unpacked);
    if (!outcome) return unexpected(platformError(std::move(outcome).error()));
    if (outcome->status != 0) {
        const std::string errorOutput = toString(outcome->errorOutput);
        // Output that is not valid UTF-8 is dropped whole, so the text then ends in, say, " 1: )"
        // with the status alone.
        const std::string errorText = Text::isValidUtf8(errorOutput) ? Text::trimmingWhitespaceAndNewlines(errorOutput) : "";
        removeStaging();
        return refuse("the download could not be unpacked (" + std::string(environment_.unpacker.toolName()) + " " +
                      std::to_string(outcome->status) + ": " + errorText + ")");
    }

    const auto app = StagedUpdate::unpackedApp(unpacked, appName);
    if (!app) {
        removeStaging();
        return refuse(app.error().description());
    }
    // The time includes the search for the application in the unpacked folder, not just the
    // unpacking.
    const Seconds unpackTime = environment_.blockingClock.now() - unpackStart;
    log.note("unpacked " + std::string(appName) + " into " + staging->string() + " in " + oneDecimal(unpackTime.count()) +
             " s");

    // The identifier is the installed application's, so the archive cannot choose what it is
    // measured against.
    const CodeSignatureCheck::Requirement updateRequirement{installed->identifier, std::string(CodeSignatureCheck::team),
                                                            true, true};
    const auto signer = CodeSignatureCheck::check(environment_.codeSigning, *app, updateRequirement);
    if (!signer) {
        removeStaging();
        return refuse(signer.error().description());
    }
    log.note("signature OK: " + signer->description());

    const auto checked = StagedUpdate::check(BundleFacts::read(*app), *installed, *expected);
    if (!checked) {
        removeStaging();
        return refuse(checked.error().description());
    }
    log.note("staged " + checked->identifier + " " + checked->versionString + " replaces " + installed->versionString);

    auto executable = copyOfThisBundle(*staging);
    if (!executable) return unexpected(std::move(executable).error());
    // The order is a contract with `FinishStep::main`, which reads by position after "--finish": 0
    // caller, 1 new bundle, 2 installed bundle, 3 result file, 4 old version, 5 new version, 6
    // staging folder. It rejects fewer than seven, so a change here needs the same change there.
    const std::vector<std::string> arguments{std::string(finishArgument), std::to_string(caller),
                                             (*staging / unpackedFolderName / appName).string(), hostPath,
                                             resultFile.string(), installed->versionString, checked->versionString,
                                             staging->string()};
    if (auto spawned = spawnDetached(*executable, arguments); !spawned) return spawned;
    log.note("finishing step started; the app may quit now");
    return {};
}

UpdaterService::Result<fs::path> UpdaterService::makeStagingFolder() {
    const fs::path root = environment_.log.folder();
    if (auto created = FileOperations::createDirectories(root); !created) {
        return unexpected(platformError(std::move(created).error()));
    }
    const double now = environment_.clock.now().timeIntervalSince1970();
    std::error_code listing;
    // Clean-up of old staging folders is best effort: a listing error ends the loop, an entry that
    // cannot be examined is skipped, and neither stops the new request.
    for (fs::directory_iterator it(root, listing), end; !listing && it != end; it.increment(listing)) {
        std::error_code code;
        const auto status = it->symlink_status(code);
        // The status is that of the entry itself, so symbolic links are passed over, as is
        // "updater.log", which lives in this same folder.
        if (code || !fs::is_directory(status)) continue;
        const auto modified = fs::last_write_time(it->path(), code);
        if (code) continue;
        // The file clock may count from another epoch than 1970, so the time is converted before
        // it is compared with `now`; both are then in seconds.
        const auto modifiedSystem = std::chrono::file_clock::to_sys(modified);
        const double modifiedAt = std::chrono::duration<double>(modifiedSystem.time_since_epoch()).count();
        if (now - modifiedAt > staleStagingAge) fs::remove_all(it->path(), code);
    }
    const fs::path folder = root / Uuid::random().uuidString();
    std::error_code code;
    if (!fs::create_directory(folder, code) || code) {
        // `create_directory` returns false without an error code when the folder already exists.
        // That counts as a failure here, since a staging folder must belong to one request.
        if (!code) code = std::make_error_code(std::errc::file_exists);
        return unexpected(platformError(FileOperations::error(code, folder)));
    }
    return folder;
}

// The finishing step runs from this copy because the original lies inside the application bundle
// that is about to be replaced.
UpdaterService::Result<fs::path> UpdaterService::copyOfThisBundle(const fs::path& into) {
    const fs::path bundle = standardized(environment_.bundle.bundlePath());
    const fs::path executable = standardized(environment_.bundle.executablePath());
    // The final separator keeps a sibling such as "/S/U.xpc2/tool" from passing as part of
    // "/S/U.xpc".
    const std::string bundlePrefix = bundle.string() + "/";
    if (executable.empty() || executable.string().rfind(bundlePrefix, 0) != 0) {
        return unexpected(Error(Refusal{"the updater service is not running from its bundle (" + bundle.string() + ")"}));
    }
    const fs::path copy = into / bundle.filename();
    if (auto copied = FileOperations::copyItem(bundle, copy); !copied) {
        return unexpected(platformError(std::move(copied).error()));
    }
    // Carries the executable's place over to the copy: "/S/U.xpc/Contents/MacOS/tool" becomes
    // "Contents/MacOS/tool" below the copied bundle.
    return copy / executable.lexically_relative(bundle);
}

UpdaterService::Result<void> UpdaterService::spawnDetached(const fs::path& executable,
                                                           const std::vector<std::string>& arguments) {
    // The program path goes first, as argument vectors require; `UpdaterEntry::run` searches the
    // whole vector for "--finish" and passes on what follows it.
    std::vector<std::string> argumentVector{executable.string()};
    argumentVector.insert(argumentVector.end(), arguments.begin(), arguments.end());
    const auto spawned = environment_.processes.spawnDetached(executable, argumentVector);
    if (!spawned) {
        // The error is a plain error number, which the generic category turns into text: 2 reads
        // "No such file or directory".
        const int code = spawned.error();
        return refuse("the finishing step could not start (posix_spawn " + std::to_string(code) + ": " +
                      std::generic_category().message(code) + ")");
    }
    environment_.log.note("finishing step is pid " + std::to_string(*spawned));
    return {};
}

}  // namespace norv
