/*
 * Queues each request on the main queue and answers its delegate there, with the installed copy's
 * properties or with the outcome of an activation. An activation goes through its checks in order:
 * the application's place, the bundled copy, its identifier, its seal and, if a copy is installed,
 * the delegate's consent. The first one to fail ends the request with one error, and the install
 * folder is touched only after they have passed. Lookup and installation both take the path from
 * installedCopy, so they agree on where a copy lies.
 */
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"

#include <random>

#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

PlatformError extensionError(std::int64_t code, std::string description) {
    return PlatformError{std::string(OSSystemExtensionErrorDomain), code, std::move(description)};
}

// Used for the installed and the bundled copy alike; a version missing from the bundle's
// information becomes an empty string.
SystemExtensionProperties propertiesOf(const fs::path& copy) {
    const LinuxBundle bundle(copy);
    SystemExtensionProperties properties;
    properties.bundleShortVersion = bundle.infoString("CFBundleShortVersionString").value_or("");
    properties.bundleVersion = bundle.infoString("CFBundleVersion").value_or("");
    properties.isEnabled = true;
    return properties;
}

// Two random numbers joined as text, so that staging folders left by an interrupted installation
// are unlikely to clash with new ones.
std::string uniqueSuffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

}  // namespace

std::optional<fs::path> LinuxSystemExtensions::defaultInstallFolder() {
    // No container identifier is passed, so this is the XDG data folder and not one inside the
    // application's container.
    const auto data = XdgFolders(XdgEnvironment::fromProcess()).applicationSupport();
    if (!data) return std::nullopt;
    return *data / "norv" / "SystemExtensions";
}

std::optional<fs::path> LinuxSystemExtensions::installedExecutable(const fs::path& installFolder, std::string_view identifier) {
    // The executable must carry the identifier as its file name: a.b is looked for at
    // a.b.systemextension/Contents/MacOS/a.b.
    const fs::path executable = installedCopy(installFolder, identifier) / "Contents" / "MacOS" / std::string(identifier);
    std::error_code ignored;
    if (!fs::is_regular_file(executable, ignored)) return std::nullopt;
    return executable;
}

fs::path LinuxSystemExtensions::installedCopy(const fs::path& installFolder, std::string_view identifier) {
    return installFolder / (std::string(identifier) + ".systemextension");
}

std::shared_ptr<SystemExtensionRequest> LinuxSystemExtensions::propertiesRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::properties, std::string(identifier));
}

std::shared_ptr<SystemExtensionRequest> LinuxSystemExtensions::activationRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::activation, std::string(identifier));
}

void LinuxSystemExtensions::submitRequest(const std::shared_ptr<SystemExtensionRequest>& request,
                                          std::weak_ptr<SystemExtensionRequestDelegate> delegate) {
    // The queued work holds the manager and the delegate weakly, so a waiting request keeps
    // neither alive. The manager must be owned by a shared_ptr: otherwise this pointer is empty
    // and the request gets no answer.
    std::weak_ptr<LinuxSystemExtensions> weak = weak_from_this();
    environment_.mainQueue->async([weak, request, delegate = std::move(delegate)] {
        // Both stay locked until the handling returns, so a delegate that lets go of its last
        // reference in a callback does not destroy them midway.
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
    // When nothing is installed the delegate still gets its answer, an empty list and not an
    // error.
    if (fs::is_directory(copy, ignored)) found.push_back(propertiesOf(copy));
    delegate.foundProperties(request, found);
}

// Returns none when the seal holds and the error to report otherwise. The application's signature
// supplies the team, which together with the identifier forms the requirement that the extension
// is then checked against.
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
    const CodeSignatureCheck::Requirement requirement{identifier, *information.information->teamIdentifier};
    auto compiled = signing.createRequirement(requirement.string(), CodeSigningFlag::none);
    auto code = signing.createStaticCode(copy, CodeSigningFlag::none);
    if (compiled.status != CodeSigningStatus::success || code.status != CodeSigningStatus::success || !code.code) {
        return extensionError(8, "The extension's signature cannot be read.");
    }
    // Strict validation with nested code covers what the bundle contains as well as its main
    // executable.
    const auto validity = signing.checkValidity(*code.code, CodeSigningFlag::strictValidate | CodeSigningFlag::checkNestedCode,
                                                compiled.requirement.get());
    if (validity.status != CodeSigningStatus::success) {
        // The reason falls back from the check's own description to the general message for the
        // status, and last to the bare number, as in "status 7".
        const std::string reason = validity.errorDescription.value_or(
            signing.errorMessage(validity.status).value_or("status " + std::to_string(validity.status)));
        return extensionError(8, "The extension's signature is not valid: " + reason);
    }
    return std::nullopt;
}

void LinuxSystemExtensions::activate(const std::shared_ptr<SystemExtensionRequest>& request,
                                     SystemExtensionRequestDelegate& delegate) {
    const std::string& identifier = request->identifier();
    const fs::path& application = environment_.applicationBundle;
    // An unknown applications folder refuses the activation just like a wrong one; the message
    // then says "none".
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
    // A missing identifier entry also compares unequal, so a bundle without one is refused here.
    if (LinuxBundle(bundled).infoString("CFBundleIdentifier") != identifier) {
        delegate.didFailWithError(request, extensionError(5, "The bundled extension does not name the identifier " + identifier + "."));
        return;
    }
    // The seal is checked before the delegate is asked, so it decides only about a copy that could
    // be installed.
    if (auto problem = checkSeal(bundled, identifier)) {
        delegate.didFailWithError(request, *problem);
        return;
    }

    const fs::path installed = installedCopy(environment_.installFolder, identifier);
    const bool replacing = fs::is_directory(installed, ignored);
    // The delegate is asked only if a copy is installed, and receives the installed properties
    // first and the bundled ones second. Equal versions are not treated specially: the delegate
    // decides on those too.
    if (replacing &&
        delegate.actionForReplacingExtension(request, propertiesOf(installed), propertiesOf(bundled)) !=
            SystemExtensionReplacementAction::replace) {
        delegate.didFailWithError(request, extensionError(11, "The replacement of the installed extension was refused."));
        return;
    }

    // Copied beside its place and renamed into it, so that a provider started meanwhile finds the
    // old copy or the new one whole.
    const std::string suffix = uniqueSuffix();
    // Both staging names lie in the install folder itself, which keeps the renames within one
    // directory. The leading dot and the ending keep them apart from the name that installedCopy
    // builds.
    const fs::path incoming = environment_.installFolder / ("." + identifier + "." + suffix + ".incoming");
    const fs::path outgoing = environment_.installFolder / ("." + identifier + "." + suffix + ".outgoing");
    std::error_code error;
    fs::create_directories(environment_.installFolder, error);
    // Links are copied as links, so the installed copy keeps the bundle's layout and does not turn
    // them into separate files. Each following step runs only if the ones before it succeeded.
    if (!error) fs::copy(bundled, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    // A rename cannot replace a folder that has contents, so the old copy is moved aside first.
    if (!error && replacing) fs::rename(installed, outgoing, error);
    if (!error) fs::rename(incoming, installed, error);
    if (error) {
        fs::remove_all(incoming, ignored);
        // If the old copy was moved aside but the new one did not arrive, the old one goes back.
        // After a failed folder creation or copy it still lies in place and is left alone. The
        // cleanup reports into its own variable, so the message below names the original cause.
        if (replacing && !fs::exists(installed, ignored)) fs::rename(outgoing, installed, ignored);
        delegate.didFailWithError(request, extensionError(1, "The extension could not be installed: " + error.message()));
        return;
    }
    // Comes last, since until the new copy is in place the old one is needed for going back. A
    // failure to delete it does not fail the request, and on a first installation there is nothing
    // to delete.
    fs::remove_all(outgoing, ignored);
    delegate.didFinishWithResult(request, SystemExtensionResult::completed);
}

}  // namespace norv
