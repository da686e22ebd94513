// How a session loads: its time-outs. Sessions never keep cookies, a cache or credentials,
// never wait for connectivity and never pipeline requests.
#pragma once

#include "platform/MainQueue.h"

namespace norv {

struct HttpSessionConfiguration {
    // A session made per use, keeping nothing once it is gone.
    static HttpSessionConfiguration ephemeral() { return {}; }

    // How long a request may stay idle before it fails with a time-out, unless the request
    // names its own.
    Seconds timeoutIntervalForRequest{60};
    // How long a whole task may take, redirects included.
    Seconds timeoutIntervalForResource{7 * 24 * 3600};
};

}  // namespace norv
