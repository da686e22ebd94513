/*
 * Asks for notification permission and posts the stuck notice, leaving all results to callbacks
 * that the centre runs later. Asking takes two chained answers: the settings first, then the
 * user's decision if none was made before.
 */
#include "tunnel/TunnelNotifier.h"

#include <optional>
#include <utility>

namespace norv::TunnelNotifier {

void requestAuthorizationIfNeeded(const std::shared_ptr<UserNotifications>& center, const std::shared_ptr<Log>& log) {
    // The centre is held weakly by its own completion, so a centre that never answers does not
    // keep itself alive.
    std::weak_ptr<UserNotifications> weakCenter = center;
    center->getNotificationSettings([weakCenter, log](UserNotificationSettings settings) {
        if (settings.authorizationStatus != UserNotificationAuthorizationStatus::notDetermined) return;
        auto current = weakCenter.lock();
        if (!current) return;
        UserNotificationAuthorizationOptions options;
        options.alert = true;
        options.sound = true;
        current->requestAuthorization(options, [log](bool granted, std::optional<PlatformError> error) {
            std::string line = "[VPN] notification authorization granted=";
            line += granted ? "true" : "false";
            // The error is appended to the same line, so a failed request reads "granted=false
            // error=" and the description.
            if (error) line += " error=" + error->localizedDescription;
            log->line(line);
        });
    });
}

void postStuck(UserNotifications& center, LogCallback log) {
    UserNotificationRequest request;
    request.identifier = stuckIdentifier;
    request.title = stuckTitle;
    request.body = stuckBody;
    request.sound = UserNotificationSound::defaultSound;
    // The callback takes the log over, since it may run after this function has returned.
    center.add(std::move(request), [log = std::move(log)](std::optional<PlatformError> error) {
        // Calling an empty std::function throws, so this check is what lets a caller pass no log.
        if (!log) return;
        if (error) {
            log("watchdog: notification not posted: " + error->localizedDescription);
        } else {
            log("watchdog: notification posted");
        }
    });
}

}  // namespace norv::TunnelNotifier
