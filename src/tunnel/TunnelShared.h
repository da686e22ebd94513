// What the application and the packet tunnel agree on to exchange the tunnel's status record.
#pragma once

#include <string_view>

#include "foundation/Bytes.h"

namespace norv::TunnelShared {

// The provider message that asks the tunnel for its status record.
const Bytes& statusRequestMessage();

// Posted by the tunnel whenever its status record changes.
inline constexpr std::string_view statusChangedNotification = "com.QuillMar.tunnel.status.changed";

// The tunnel's own key in the application-group defaults suite; the application only removes it.
inline constexpr std::string_view statusKey = "norv.tunnel.status";

}  // namespace norv::TunnelShared
