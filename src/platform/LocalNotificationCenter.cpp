/*
 * Delivers named notifications to in-process observers through the main queue. Adding an observer
 * stores a shared entry in a multimap and returns a handle that remembers its position there. A
 * post picks the matching entries during the call and queues one task for each, holding the entry
 * weakly. The task checks the entry again before calling the handler, so a removal between post
 * and delivery takes effect.
 */
#include "platform/LocalNotificationCenter.h"

#include <utility>
#include <vector>

namespace norv {

struct LocalNotificationCenter::Observer {
    const void* object = nullptr;
    Handler handler;
    bool active = true;
};

namespace {

using ObserverMap = std::multimap<std::string, std::shared_ptr<LocalNotificationCenter::Observer>, std::less<>>;

class LocalObservation final : public NotificationObservation {
public:
    LocalObservation(std::weak_ptr<ObserverMap> observers, ObserverMap::iterator position,
                     std::shared_ptr<LocalNotificationCenter::Observer> observer)
        : observers_(std::move(observers)), position_(position), observer_(std::move(observer)) {}
    ~LocalObservation() override { remove(); }

    void remove() override {
        // A null observer_ marks a finished removal, so the destructor after an explicit call does
        // not erase position_ twice.
        if (!observer_) {
            return;
        }
        observer_->active = false;
        // Releases what the handler holds now, not when a queued delivery is dropped.
        observer_->handler = nullptr;
        // Once the centre has released the map, position_ dangles and must not be used. While the
        // map lives, adding or erasing other entries leaves it valid.
        if (auto observers = observers_.lock()) {
            observers->erase(position_);
        }
        observer_.reset();
    }

private:
    std::weak_ptr<ObserverMap> observers_;
    ObserverMap::iterator position_;
    std::shared_ptr<LocalNotificationCenter::Observer> observer_;
};

}  // namespace

LocalNotificationCenter::LocalNotificationCenter(MainQueue& queue)
    : queue_(queue), observers_(std::make_shared<ObserverMap>()) {}

LocalNotificationCenter::~LocalNotificationCenter() {
    // Observations may outlive the centre; they stop delivering with it.
    for (auto& [name, observer] : *observers_) {
        // A surviving observation still owns its entry, so a queued task can lock it; this flag
        // stops the delivery.
        observer->active = false;
    }
}

std::unique_ptr<NotificationObservation> LocalNotificationCenter::addObserver(std::string_view name,
                                                                              const void* object, Handler handler) {
    auto observer = std::make_shared<Observer>(Observer{object, std::move(handler), true});
    // A multimap keeps equal keys in insertion order, which is the order of delivery.
    auto position = observers_->emplace(std::string(name), observer);
    return std::make_unique<LocalObservation>(observers_, position, std::move(observer));
}

void LocalNotificationCenter::post(std::string_view name, const void* object) {
    auto [first, last] = observers_->equal_range(name);
    std::vector<std::weak_ptr<Observer>> receivers;
    for (auto it = first; it != last; ++it) {
        const auto& observer = it->second;
        // With observers on null, A and B, posting A queues the first two; posting null queues
        // only the first.
        if (observer->object == nullptr || observer->object == object) {
            receivers.push_back(observer);
        }
    }
    for (auto& receiver : receivers) {
        queue_.async([receiver = std::move(receiver), object] {
            auto observer = receiver.lock();
            if (!observer || !observer->active || !observer->handler) {
                return;
            }
            // A copy: the handler may remove its own observation while it runs.
            auto handler = observer->handler;
            handler(object);
        });
    }
}

}  // namespace norv
