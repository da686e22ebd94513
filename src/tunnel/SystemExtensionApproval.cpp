// The user-facing side of the extension gate: the approval sheet, opening System Settings where
// the user allows the extension, the text of a failed activation and the alert for a copy that
// runs outside the Applications folder.
#include <array>
#include <optional>
#include <string>

#include "foundation/Url.h"
#include "tunnel/SystemExtension.h"

namespace norv {

namespace {

constexpr std::string_view approvalMessage = "Allow NORV's network extension in System Settings to connect";
constexpr std::string_view approvalInformation =
    "macOS asks once. In System Settings, open Login Items & Extensions, then Network Extensions, and turn NORV "
    "on. NORV connects as soon as you allow it.";
constexpr std::string_view openSettingsButton = "Open System Settings";
constexpr std::string_view notNowButton = "Not Now";

constexpr std::string_view notInApplicationsMessage = "Move NORV to Applications to connect";
// On this desktop the applications folder is the home's, or the one the setting names.
constexpr std::string_view notInApplicationsInformation =
    "NORV installs its network extension only for a copy in your applications folder: ~/Applications, or the "
    "folder that NORV_APPLICATIONS_FOLDER names. This copy is at ";
constexpr std::string_view okButton = "OK";

// Tried in this order: the extensions pane of recent systems, then the older security pane.
constexpr std::array<std::string_view, 2> settingsLocations = {
    "x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
    "x-apple.systempreferences:com.apple.preference.security?General",
};

// The platform's names of the extension domain's codes 1 to 13.
constexpr std::array<std::string_view, 13> codeNames = {
    "unknown",
    "missingEntitlement",
    "unsupportedParentBundleLocation",
    "extensionNotFound",
    "extensionMissingIdentifier",
    "duplicateExtensionIdentifier",
    "unknownExtensionCategory",
    "codeSignatureInvalid",
    "validationFailed",
    "forbiddenBySystemPolicy",
    "requestCanceled",
    "requestSuperseded",
    "authorizationRequired",
};

std::string codeName(std::int64_t code) {
    if (code >= 1 && code <= static_cast<std::int64_t>(codeNames.size())) {
        return std::string(codeNames[static_cast<std::size_t>(code - 1)]);
    }
    return "code " + std::to_string(code);
}

}  // namespace

std::string SystemExtension::describe(const PlatformError& error) {
    if (error.domain == OSSystemExtensionErrorDomain) {
        return codeName(error.code) + ": " + error.localizedDescription;
    }
    return error.localizedDescription + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

void SystemExtension::showApprovalSheet() {
    if (approvalSheet_) return;
    std::shared_ptr<Window> window = ports_.windows->windowForSheet();
    if (!window) {
        log("[sysext] approval needed; no window to show the sheet on");
        return;
    }
    std::shared_ptr<Alert> alert = ports_.alerts->makeAlert();
    alert->setMessageText(approvalMessage);
    alert->setInformativeText(approvalInformation);
    alert->addButton(openSettingsButton);
    alert->addButton(notNowButton);
    approvalSheet_ = alert;
    alert->beginSheet(window, [weak = weak_from_this(), workspace = ports_.workspace,
                               log = ports_.log](ModalResponse response) {
        if (auto self = weak.lock()) self->approvalSheet_.reset();
        if (response == ModalResponses::firstButton) openExtensionSettings(*workspace, *log);
    });
}

void SystemExtension::dismissApprovalSheet() {
    if (!approvalSheet_) return;
    std::shared_ptr<Alert> alert = std::move(approvalSheet_);
    approvalSheet_.reset();
    if (std::shared_ptr<Window> parent = alert->sheetParent()) alert->endSheet(parent, ModalResponses::abort);
}

void SystemExtension::openExtensionSettings(Workspace& workspace, Log& log) {
    for (std::string_view location : settingsLocations) {
        std::optional<Url> url = Url::parse(location);
        if (url && workspace.openURL(*url)) {
            log.line("[sysext] opened " + std::string(location));
            return;
        }
        log.line("[sysext] could not open " + std::string(location));
    }
}

void SystemExtension::alertNotInApplications() {
    std::shared_ptr<Window> window = ports_.windows->windowForSheet();
    if (!window) return;
    std::shared_ptr<Alert> alert = ports_.alerts->makeAlert();
    alert->setMessageText(notInApplicationsMessage);
    alert->setInformativeText(std::string(notInApplicationsInformation) + bundlePath() + ".");
    alert->addButton(okButton);
    // Not kept: nothing ends it but the user, and it never stands in for the approval sheet.
    alert->beginSheet(window, nullptr);
}

}  // namespace norv
