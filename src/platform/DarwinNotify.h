// System-wide named notifications that carry no data: any process may post a name, and every
// process that observes the name hears of each post.
//
// Threading: every call may be made from any thread. A handler runs on a thread of the
// implementation's choosing, once for each notification delivered, possibly at the same time as
// other calls into the port; a handler that touches application state must first step onto the
// main queue. Notifications are delivered at once, also while the application is in the
// background, and are never merged.
#pragma once

#include <functional>
#include <string_view>

namespace norv {

class DarwinNotify {
public:
    using Handler = std::function<void()>;

    virtual ~DarwinNotify() = default;

    // Starts observing `name`; the observation lasts as long as the port.
    virtual void observe(std::string_view name, Handler handler) = 0;
    virtual void post(std::string_view name) = 0;
};

}  // namespace norv
