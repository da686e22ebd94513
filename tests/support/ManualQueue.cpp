#include "support/ManualQueue.h"

#include <algorithm>
#include <utility>

namespace norv {

namespace {

// Repeating timers with an interval this small or smaller would never let `advance` finish.
constexpr Seconds minimumRepeatInterval{0.0001};

class ManualTimer;

}  // namespace

struct ManualQueue::State {
    struct Key {
        Seconds deadline;
        unsigned long long sequence;
        friend bool operator<(const Key& a, const Key& b) {
            return a.deadline < b.deadline || (a.deadline == b.deadline && a.sequence < b.sequence);
        }
    };
    struct Entry {
        Task task;                              // a plain task, or
        std::shared_ptr<ManualTimer> timer;     // a timer's next firing
    };

    mutable std::mutex mutex;
    Seconds now{0};
    unsigned long long nextSequence = 0;
    std::map<Key, Entry> entries;

    Key insert(Seconds deadline, Entry entry) {
        Key key{deadline, nextSequence++};
        entries.emplace(key, std::move(entry));
        return key;
    }
};

namespace {

class ManualTimer final : public Timer, public std::enable_shared_from_this<ManualTimer> {
public:
    ManualTimer(std::weak_ptr<ManualQueue::State> state, Seconds interval, bool repeats, Seconds tolerance,
                MainQueue::Task handler)
        : state_(std::move(state)), interval_(interval), repeats_(repeats), tolerance_(tolerance),
          handler_(std::move(handler)) {}

    void invalidate() override {
        auto state = state_.lock();
        if (!state) {
            valid_ = false;
            return;
        }
        std::lock_guard lock(state->mutex);
        if (valid_ && scheduled_) {
            state->entries.erase(key_);
            scheduled_ = false;
        }
        valid_ = false;
    }

    bool isValid() const override {
        auto state = state_.lock();
        if (!state) {
            return valid_;
        }
        std::lock_guard lock(state->mutex);
        return valid_;
    }

    // Called with the state's mutex held.
    void scheduleAt(ManualQueue::State& state, Seconds deadline) {
        key_ = state.insert(deadline, {{}, shared_from_this()});
        scheduled_ = true;
    }

    // Called without the mutex, after the firing's entry was taken out of the queue.
    void fire() {
        MainQueue::Task handler;
        {
            auto state = state_.lock();
            if (!state) {
                return;
            }
            std::lock_guard lock(state->mutex);
            scheduled_ = false;
            if (!valid_) {
                return;
            }
            const Seconds deadline = key_.deadline;
            if (repeats_) {
                scheduleAt(*state, deadline + std::max(interval_, minimumRepeatInterval));
            } else {
                valid_ = false;
            }
            handler = handler_;
        }
        // A copy: the handler may invalidate this timer (and drop the original) while it runs.
        handler();
    }

    ManualQueue::TimerInfo info() const { return {interval_, repeats_, tolerance_, key_.deadline}; }
    bool validLocked() const { return valid_; }
    unsigned long long sequenceLocked() const { return firstSequence_; }
    void setFirstSequence(unsigned long long sequence) { firstSequence_ = sequence; }

private:
    std::weak_ptr<ManualQueue::State> state_;
    Seconds interval_;
    bool repeats_;
    Seconds tolerance_;
    MainQueue::Task handler_;
    bool valid_ = true;
    bool scheduled_ = false;
    ManualQueue::State::Key key_{};
    unsigned long long firstSequence_ = 0;
};

}  // namespace

ManualQueue::ManualQueue() : state_(std::make_shared<State>()) {}

ManualQueue::~ManualQueue() {
    // The tasks never run are destroyed outside the lock and while the state still exists:
    // what they captured may post to this queue as it goes.
    std::map<State::Key, State::Entry> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->entries);
    }
}

void ManualQueue::async(Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insert(state_->now, {std::move(task), nullptr});
}

void ManualQueue::asyncAfter(Seconds delay, Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insert(state_->now + std::max(delay, Seconds{0}), {std::move(task), nullptr});
}

std::shared_ptr<Timer> ManualQueue::scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                                  Task handler) {
    auto timer = std::make_shared<ManualTimer>(state_, interval, repeats, tolerance, std::move(handler));
    std::lock_guard lock(state_->mutex);
    timer->setFirstSequence(state_->nextSequence);
    timer->scheduleAt(*state_, state_->now + std::max(interval, Seconds{0}));
    return timer;
}

Seconds ManualQueue::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

namespace {

// Takes the earliest entry due at or before `limit`, moving the clock to its deadline.
bool takeNext(ManualQueue::State& state, Seconds limit, MainQueue::Task& task, std::shared_ptr<ManualTimer>& timer) {
    std::lock_guard lock(state.mutex);
    auto first = state.entries.begin();
    if (first == state.entries.end() || first->first.deadline > limit) {
        return false;
    }
    state.now = std::max(state.now, first->first.deadline);
    task = std::move(first->second.task);
    timer = std::move(first->second.timer);
    state.entries.erase(first);
    return true;
}

void runDue(ManualQueue::State& state, Seconds limit) {
    MainQueue::Task task;
    std::shared_ptr<ManualTimer> timer;
    while (takeNext(state, limit, task, timer)) {
        if (timer) {
            timer->fire();
        } else if (task) {
            task();
        }
        task = nullptr;
        timer.reset();
    }
}

}  // namespace

void ManualQueue::runUntilIdle() {
    runDue(*state_, now());
}

void ManualQueue::advance(Seconds delta) {
    const Seconds target = now() + std::max(delta, Seconds{0});
    runDue(*state_, target);
    {
        std::lock_guard lock(state_->mutex);
        state_->now = std::max(state_->now, target);
    }
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

std::vector<ManualQueue::TimerInfo> ManualQueue::timers() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::pair<unsigned long long, TimerInfo>> found;
    for (const auto& [key, entry] : state_->entries) {
        if (entry.timer && entry.timer->validLocked()) {
            found.emplace_back(entry.timer->sequenceLocked(), entry.timer->info());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TimerInfo> result;
    for (auto& [sequence, info] : found) {
        result.push_back(info);
    }
    return result;
}

}  // namespace norv
