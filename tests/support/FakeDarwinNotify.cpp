/*
 * Keeps observers in a list and calls the matching ones in the order they registered. The same
 * name may be observed several times, and each registration gets its own call.
 */
#include "support/FakeDarwinNotify.h"

#include <algorithm>
#include <thread>

namespace norv {

void FakeDarwinNotify::observe(std::string_view name, Handler handler) {
    std::lock_guard lock(mutex_);
    observers_.emplace_back(std::string(name), std::move(handler));
}

void FakeDarwinNotify::post(std::string_view name) {
    // Handlers are called outside the lock, so that one may observe or post in turn.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [observed, handler] : observers_) {
            // Copies the handler, so an observer added during delivery first hears the next post.
            if (observed == name) handlers.push_back(handler);
        }
    }
    for (const Handler& handler : handlers) handler();
}

void FakeDarwinNotify::postFromAnotherThread(std::string_view name) {
    std::thread poster([this, posted = std::string(name)] { post(posted); });
    // The caller must not hold a lock that a handler needs, or this wait never ends.
    poster.join();
}

std::size_t FakeDarwinNotify::observerCount(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(observers_.begin(), observers_.end(),
                                                  [name](const auto& observer) { return observer.first == name; }));
}

}  // namespace norv
