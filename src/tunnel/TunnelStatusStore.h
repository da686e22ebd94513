// Where the application hears that the tunnel's status record has changed.
//
// Threading: `observeChanges` and `changeHandler` belong to the main thread. The tunnel's
// notification may arrive on any thread; each one schedules its own call on the main queue.
#pragma once

#include <functional>
#include <memory>

#include "platform/DarwinNotify.h"
#include "platform/MainQueue.h"

namespace norv::TunnelStatusStore {

using ChangeHandler = std::function<void()>;

// The process's one change handler. A notification calls whichever handler is stored when its
// call runs on the main queue, and nothing while none is stored.
extern ChangeHandler changeHandler;

// Stores `handler` as the change handler, replacing any earlier one, and starts observing the
// tunnel's status-changed notification for good. Meant to be called once per process.
void observeChanges(DarwinNotify& notify, const std::shared_ptr<MainQueue>& mainQueue, ChangeHandler handler);

}  // namespace norv::TunnelStatusStore
