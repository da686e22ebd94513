// Tells the user, with a system notification, that the tunnel is stuck: it cannot find a
// working node. Also shown while the window is closed or another application is in front.
//
// Threading: call from the main thread; both calls return at once. The centre answers on a
// thread of its own, where only log lines are written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "platform/UserNotifications.h"

namespace norv::TunnelNotifier {

inline constexpr std::string_view stuckIdentifier = "norv.tunnel.stuck";
inline constexpr std::string_view stuckTitle = "NORV lost its connection";
inline constexpr std::string_view stuckBody = "We could not find a working node. Open NORV to reconnect.";

using LogCallback = std::function<void(const std::string& text)>;

// Asks for permission to show alerts with sound when the user has never been asked; logs the
// answer then, and nothing otherwise.
void requestAuthorizationIfNeeded(const std::shared_ptr<UserNotifications>& center, const std::shared_ptr<Log>& log);

// Posts the stuck notification at once (the same identifier every time); `log` receives one text
// when the system has accepted or refused it.
void postStuck(UserNotifications& center, LogCallback log);

}  // namespace norv::TunnelNotifier
