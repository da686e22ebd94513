#include "tunnel/TunnelStatusStore.h"

#include <utility>

#include "tunnel/TunnelShared.h"

namespace norv::TunnelStatusStore {

ChangeHandler changeHandler;

void observeChanges(DarwinNotify& notify, const std::shared_ptr<MainQueue>& mainQueue, ChangeHandler handler) {
    changeHandler = std::move(handler);
    // The observation outlives every owner, so it holds the queue weakly: once the queue is gone
    // a late notification is dropped.
    std::weak_ptr<MainQueue> queue = mainQueue;
    notify.observe(TunnelShared::statusChangedNotification, [queue] {
        std::shared_ptr<MainQueue> target = queue.lock();
        if (!target) return;
        target->async([] {
            // A copy, so that a handler which replaces the stored one keeps running intact.
            ChangeHandler current = changeHandler;
            if (current) current();
        });
    });
}

}  // namespace norv::TunnelStatusStore
