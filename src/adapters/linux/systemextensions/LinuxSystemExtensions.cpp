/*
 * Answers extension requests from what lies on disk: no record of installed extensions is kept in
 * memory, so each call looks at the install folder again. submitRequest moves the work to the main
 * queue, where a request is either answered with the installed copy's properties or taken through
 * activation. Activation and checkedExecutable share checkSeal, which ties a copy to the
 * identifier and to the team that signed the application. All paths to an installed copy come from
 * installedCopy, so the installer, the properties answer and the tunnel start agree on the place.
 */
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"

#include <fstream>
#include <iterator>
#include <random>

#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "platform/NetworkExtension.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

PlatformError extensionError(std::int64_t code, std::string description) {
    return PlatformError{std::string(OSSystemExtensionErrorDomain), code, std::move(description)};
}

// Serves installed and bundled copies alike. A version key missing from the Info.plist becomes an
// empty string, and a copy is always reported as enabled.
SystemExtensionProperties propertiesOf(const fs::path& copy) {
    const LinuxBundle bundle(copy);
    SystemExtensionProperties properties;
    properties.bundleShortVersion = bundle.infoString("CFBundleShortVersionString").value_or("");
    properties.bundleVersion = bundle.infoString("CFBundleVersion").value_or("");
    properties.isEnabled = true;
    return properties;
}

// The files of a copy's seal; none without a manifest, as such a copy carries no seal to compare.
std::optional<std::vector<std::string>> sealFiles(const fs::path& copy) {
    const fs::path folder = copy / std::string(CodeSealManifest::sealFolder);
    std::vector<std::string> files;
    for (const std::string_view name : {CodeSeal::manifestName, CodeSeal::signatureName, CodeSeal::ticketName}) {
        std::ifstream in(folder / std::string(name), std::ios::binary);
        if (!in) {
            // Only the manifest decides whether there is a seal. A missing signature or ticket
            // leaves an empty entry, so the list keeps three places and two copies are compared
            // file by file.
            if (name == CodeSeal::manifestName) return std::nullopt;
            files.emplace_back();
            continue;
        }
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Joins the decimal digits of two random numbers, so 12 and 34 give "1234".
std::string uniqueSuffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

}  // namespace

std::optional<fs::path> LinuxSystemExtensions::defaultInstallFolder() {
    const auto data = XdgFolders(XdgEnvironment::fromProcess()).applicationSupport();
    if (!data) return std::nullopt;
    return *data / "norv" / "SystemExtensions";
}

// The executable bears the identifier as its name: "a.b" is looked up as
// a.b.systemextension/Contents/MacOS/a.b. This tells only that the file is there;
// checkedExecutable also tests the seal.
std::optional<fs::path> LinuxSystemExtensions::installedExecutable(const fs::path& installFolder, std::string_view identifier) {
    const fs::path executable = installedCopy(installFolder, identifier) / "Contents" / "MacOS" / std::string(identifier);
    // The error_code overload does not throw, so a path that cannot be examined counts as not
    // installed.
    std::error_code ignored;
    if (!fs::is_regular_file(executable, ignored)) return std::nullopt;
    return executable;
}

fs::path LinuxSystemExtensions::installedCopy(const fs::path& installFolder, std::string_view identifier) {
    return installFolder / (std::string(identifier) + ".systemextension");
}

Expected<fs::path, PlatformError> LinuxSystemExtensions::checkedExecutable(std::string_view identifier) {
    const auto executable = installedExecutable(environment_.installFolder, identifier);
    if (!executable) {
        return unexpected(PlatformError{std::string(NEVPNErrorDomain), 1,
                                        "The tunnel provider " + std::string(identifier) + " is not installed."});
    }
    const fs::path copy = installedCopy(environment_.installFolder, identifier);
    if (auto problem = checkSeal(copy, std::string(identifier))) {
        return unexpected(extensionError(8, "The installed extension " + copy.string() +
                                                " is not started, as it does not hold to its seal; it is installed afresh at the "
                                                "next activation. " +
                                                problem->localizedDescription));
    }
    return *executable;
}

std::shared_ptr<SystemExtensionRequest> LinuxSystemExtensions::propertiesRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::properties, std::string(identifier));
}

std::shared_ptr<SystemExtensionRequest> LinuxSystemExtensions::activationRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::activation, std::string(identifier));
}

void LinuxSystemExtensions::submitRequest(const std::shared_ptr<SystemExtensionRequest>& request,
                                          std::weak_ptr<SystemExtensionRequestDelegate> delegate) {
    // The queued task owns neither the manager nor the delegate; if either is gone when it runs,
    // the request ends without an answer. The manager must be held by a shared_ptr, otherwise this
    // pointer is empty and every request is dropped.
    std::weak_ptr<LinuxSystemExtensions> weak = weak_from_this();
    environment_.mainQueue->async([weak, request, delegate = std::move(delegate)] {
        const auto self = weak.lock();
        const auto answered = delegate.lock();
        if (!self || !answered) return;
        if (request->kind() == SystemExtensionRequest::Kind::properties) self->answerProperties(request, *answered);
        else self->activate(request, *answered);
    });
}

void LinuxSystemExtensions::answerProperties(const std::shared_ptr<SystemExtensionRequest>& request,
                                             SystemExtensionRequestDelegate& delegate) {
    std::vector<SystemExtensionProperties> found;
    const fs::path copy = installedCopy(environment_.installFolder, request->identifier());
    std::error_code ignored;
    // The delegate is answered in either case; an empty list means that nothing is installed.
    if (fs::is_directory(copy, ignored)) found.push_back(propertiesOf(copy));
    delegate.foundProperties(request, found);
}

// Returns none when the seal holds and the problem otherwise, so a true result means failure. The
// team is read from the application's signature first, since the requirement put to the copy is
// built from it.
std::optional<PlatformError> LinuxSystemExtensions::checkSeal(const fs::path& copy, const std::string& identifier) {
    CodeSigning& signing = *environment_.codeSigning;
    // The application's own team: the extension must come from the maker of the application.
    auto application = signing.createStaticCode(environment_.applicationBundle, CodeSigningFlag::none);
    if (application.status != CodeSigningStatus::success || !application.code) {
        return extensionError(8, "The application itself carries no usable signature.");
    }
    const auto information = signing.copySigningInformation(*application.code, CodeSigningFlag::signingInformation);
    if (information.status != CodeSigningStatus::success || !information.information ||
        !information.information->teamIdentifier) {
        return extensionError(8, "The application's signature names no team.");
    }
    // Binds identifier and team together: another extension of the same team fails, and so does
    // the same identifier signed by another team.
    const CodeSignatureCheck::Requirement requirement{identifier, *information.information->teamIdentifier};
    auto compiled = signing.createRequirement(requirement.string(), CodeSigningFlag::none);
    auto code = signing.createStaticCode(copy, CodeSigningFlag::none);
    if (compiled.status != CodeSigningStatus::success || code.status != CodeSigningStatus::success || !code.code) {
        return extensionError(8, "The extension's signature cannot be read.");
    }
    const auto validity = signing.checkValidity(*code.code, CodeSigningFlag::strictValidate | CodeSigningFlag::checkNestedCode,
                                                compiled.requirement.get());
    if (validity.status != CodeSigningStatus::success) {
        // Takes the most specific text there is: the check's own description, then the general
        // message for the status, then the bare number, as in "status 7".
        const std::string reason = validity.errorDescription.value_or(
            signing.errorMessage(validity.status).value_or("status " + std::to_string(validity.status)));
        return extensionError(8, "The extension's signature is not valid: " + reason);
    }
    return std::nullopt;
}

// Each path ends in exactly one didFinishWithResult or didFailWithError. The checks that write
// nothing come first, so a request refused by them leaves the install folder untouched.
void LinuxSystemExtensions::activate(const std::shared_ptr<SystemExtensionRequest>& request,
                                     SystemExtensionRequestDelegate& delegate) {
    const std::string& identifier = request->identifier();
    const fs::path& application = environment_.applicationBundle;
    if (!environment_.applicationsFolder || !ApplicationsFolder::contains(*environment_.applicationsFolder, application)) {
        delegate.didFailWithError(request, extensionError(3, "The application is not in the applications folder (" +
                                                                 environment_.applicationsFolder.value_or("none").string() + ")."));
        return;
    }
    const fs::path bundled = application / "Contents" / "Library" / "SystemExtensions" / (identifier + ".systemextension");
    std::error_code ignored;
    if (!fs::is_directory(bundled, ignored)) {
        delegate.didFailWithError(request, extensionError(4, "The application carries no extension " + identifier + "."));
        return;
    }
    // A missing CFBundleIdentifier compares unequal too, so a bundle without one is refused here.
    if (LinuxBundle(bundled).infoString("CFBundleIdentifier") != identifier) {
        delegate.didFailWithError(request, extensionError(5, "The bundled extension does not name the identifier " + identifier + "."));
        return;
    }
    const fs::path installed = installedCopy(environment_.installFolder, identifier);
    // Settled once and used by all later steps: whether to ask the delegate, to move an old copy
    // aside and to put it back after a failure.
    const bool replacing = fs::is_directory(installed, ignored);
    // The very copy is installed already when both carry the same seal and the installed one still
    // holds to it: nothing to ask and nothing to write, also where the profile cannot be written.
    if (replacing) {
        const auto installedSeal = sealFiles(installed);
        // The first test keeps two copies without a manifest from counting as equal. Equal seal
        // files say nothing about the rest of the installed copy, so its contents are checked
        // against the seal as well.
        if (installedSeal && installedSeal == sealFiles(bundled) && !checkSeal(installed, identifier)) {
            delegate.didFinishWithResult(request, SystemExtensionResult::completed);
            return;
        }
    }
    // Checked before the delegate is asked, so nobody is asked to approve a copy that would then
    // be rejected.
    if (auto problem = checkSeal(bundled, identifier)) {
        delegate.didFailWithError(request, *problem);
        return;
    }
    // The delegate answers within this call; on a first installation it is not asked.
    if (replacing &&
        delegate.actionForReplacingExtension(request, propertiesOf(installed), propertiesOf(bundled)) !=
            SystemExtensionReplacementAction::replace) {
        delegate.didFailWithError(request, extensionError(11, "The replacement of the installed extension was refused."));
        return;
    }

    // Copied beside its place and renamed into it, so that a provider started meanwhile finds the
    // old copy or the new one whole.
    const std::string suffix = uniqueSuffix();
    const fs::path& folder = environment_.installFolder;
    // Both working names lie in the install folder because a rename cannot cross file systems.
    // Identifier "a.b" with suffix 1234 gives ".a.b.1234.incoming", a name that installedCopy does
    // not produce for "a.b".
    const fs::path incoming = folder / ("." + identifier + "." + suffix + ".incoming");
    const fs::path outgoing = folder / ("." + identifier + "." + suffix + ".outgoing");
    std::error_code error;
    std::string failedStep;
    // A folder that exists already is no error. Every later step runs only while error is clear,
    // as a successful call would reset it and hide the earlier failure.
    fs::create_directories(folder, error);
    if (error) failedStep = folder.string();
    if (!error) {
        // Links are copied as links, not replaced by what they point to.
        fs::copy(bundled, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error) failedStep = "copying " + bundled.string() + " to " + incoming.string();
    }
    if (!error && replacing) {
        // The old copy has to leave first, since a directory cannot be renamed onto one that is
        // not empty.
        fs::rename(installed, outgoing, error);
        if (error) failedStep = "moving " + installed.string() + " to " + outgoing.string();
    }
    if (!error) {
        fs::rename(incoming, installed, error);
        if (error) failedStep = "moving " + incoming.string() + " to " + installed.string();
    }
    if (error) {
        fs::remove_all(incoming, ignored);
        // Needed when the old copy was moved out but the new one did not get in. If an earlier
        // step failed, the installed copy is still in its place and nothing is moved.
        if (replacing && !fs::exists(installed, ignored)) fs::rename(outgoing, installed, ignored);
        delegate.didFailWithError(request,
                                  extensionError(1, "The extension could not be installed: " + failedStep + ": " + error.message()));
        return;
    }
    // The old copy is deleted only once the new one is in place. On a first installation there is
    // none and this does nothing; a failed removal does not undo the activation.
    fs::remove_all(outgoing, ignored);
    delegate.didFinishWithResult(request, SystemExtensionResult::completed);
}

}  // namespace norv
