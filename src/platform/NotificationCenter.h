// In-process notifications by name, observed with blocks that run on the main queue.
//
// Threading: all calls on the main thread. `post` delivers to each observer through the main
// queue, never within the call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norv {

// Keeps an observation alive; destroying it (or calling `remove`) ends it.
class NotificationObservation {
public:
    virtual ~NotificationObservation() = default;
    virtual void remove() = 0;
};

class NotificationCenter {
public:
    // The object is compared by identity; null matches any object.
    using Handler = std::function<void(const void* object)>;

    virtual ~NotificationCenter() = default;
    [[nodiscard]] virtual std::unique_ptr<NotificationObservation> addObserver(
        std::string_view name, const void* object, Handler handler) = 0;
    virtual void post(std::string_view name, const void* object) = 0;
};

namespace NotificationNames {
inline constexpr std::string_view applicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
}

}  // namespace norv
