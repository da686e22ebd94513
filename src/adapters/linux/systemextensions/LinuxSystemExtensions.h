// The extension manager on Linux. A properties request lists the copy installed in the user's
// system-extension folder; an activation request checks that the application lies in the
// applications folder, that the copy its bundle carries
// (Contents/Library/SystemExtensions/<identifier>.systemextension) is sealed by the application's
// own team under that identifier, asks the delegate whether to replace an installed copy and
// installs the bundled copy atomically:
//
//   <install folder>/<identifier>.systemextension
//
// An installed copy with the same seal as the bundled one that still holds to it is the very copy:
// the activation finishes without asking and without writing, so a profile that cannot be written
// activates an extension installed before. Every failure to write names the path.
//
// No approval is needed: installing into the user's own folder is the user's own act. Failures
// come as OSSystemExtensionErrorDomain codes: 3 outside the applications folder, 4 no bundled
// copy, 5 a copy of another identifier, 8 a seal that does not hold or another team's, 11 the
// replacement refused, 1 a copy that cannot be installed.
//
// Threading: main thread; answers on the main queue, never within the call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/CodeSigning.h"
#include "platform/MainQueue.h"
#include "platform/SystemExtensions.h"

namespace norv {

class LinuxSystemExtensions final : public SystemExtensions, public std::enable_shared_from_this<LinuxSystemExtensions> {
public:
    struct Environment {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<CodeSigning> codeSigning;
        std::filesystem::path applicationBundle;
        std::filesystem::path installFolder;
        std::optional<std::filesystem::path> applicationsFolder;
    };

    explicit LinuxSystemExtensions(Environment environment) : environment_(std::move(environment)) {}

    // The user's system-extension folder: $XDG_DATA_HOME/norv/SystemExtensions (by default
    // ~/.local/share/norv/SystemExtensions); none without a home folder.
    static std::optional<std::filesystem::path> defaultInstallFolder();
    // The installed copy's bundle folder for an identifier.
    static std::filesystem::path installedCopy(const std::filesystem::path& installFolder, std::string_view identifier);
    // The installed copy's executable, which a tunnel connection starts; none when not installed.
    static std::optional<std::filesystem::path> installedExecutable(const std::filesystem::path& installFolder,
                                                                    std::string_view identifier);

    // The installed copy's executable for a tunnel connection to start, once its seal is found to
    // hold (checked at every call, as the copy may change after it was installed): a start is
    // refused with NEVPNErrorDomain 1 when no copy is installed and OSSystemExtensionErrorDomain 8
    // when the copy does not hold to its seal.
    Expected<std::filesystem::path, PlatformError> checkedExecutable(std::string_view identifier);

    std::shared_ptr<SystemExtensionRequest> propertiesRequest(std::string_view identifier) override;
    std::shared_ptr<SystemExtensionRequest> activationRequest(std::string_view identifier) override;
    void submitRequest(const std::shared_ptr<SystemExtensionRequest>& request,
                       std::weak_ptr<SystemExtensionRequestDelegate> delegate) override;

private:
    void answerProperties(const std::shared_ptr<SystemExtensionRequest>& request, SystemExtensionRequestDelegate& delegate);
    void activate(const std::shared_ptr<SystemExtensionRequest>& request, SystemExtensionRequestDelegate& delegate);
    std::optional<PlatformError> checkSeal(const std::filesystem::path& copy, const std::string& identifier);

    Environment environment_;
};

}  // namespace norv
