// The in-process notification centre over the main queue.
//
// Threading: as NotificationCenter (main thread). Each observer of a post receives it in a task
// of its own on the main queue, in the order the observers were added; an observation removed
// before its task runs receives nothing. Observers added after a post do not receive it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace norv {

class LocalNotificationCenter final : public NotificationCenter {
public:
    // `queue` must outlive the centre and every observation it makes.
    explicit LocalNotificationCenter(MainQueue& queue);
    ~LocalNotificationCenter() override;
    LocalNotificationCenter(const LocalNotificationCenter&) = delete;
    LocalNotificationCenter& operator=(const LocalNotificationCenter&) = delete;

    [[nodiscard]] std::unique_ptr<NotificationObservation> addObserver(std::string_view name, const void* object,
                                                                       Handler handler) override;
    void post(std::string_view name, const void* object) override;

    struct Observer;

private:
    MainQueue& queue_;
    std::shared_ptr<std::multimap<std::string, std::shared_ptr<Observer>, std::less<>>> observers_;
};

}  // namespace norv
