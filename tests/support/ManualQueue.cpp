/*
 * Keeps scheduled work ordered by deadline and runs it on virtual time. Scheduling calls only
 * insert entries under the state's mutex; `runDue` takes them out one by one, earliest first,
 * moving the clock to a later deadline before running the entry. `runUntilIdle` and `advance`
 * differ in the limit they pass and in the final step to the target.
 */
#include "support/ManualQueue.h"

#include <algorithm>
#include <utility>

#include "platform/DeadlineQueue.h"

namespace norv {

namespace {

using ManualTimer = DeadlineTimer<Seconds>;

}  // namespace

struct ManualQueue::State : DeadlineQueue<Seconds> {
    Seconds now{0};
};

ManualQueue::ManualQueue() : state_(std::make_shared<State>()) {}

ManualQueue::~ManualQueue() {
    state_->clear();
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
    // Unlike the later ones, the first firing is not held to the minimum repeat interval.
    timer->startLocked(*state_, state_->now + std::max(interval, Seconds{0}));
    return timer;
}

Seconds ManualQueue::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

namespace {

// Takes the earliest entry due at or before `limit`, moving the clock to its deadline.
bool takeNext(ManualQueue::State& state, Seconds limit, DeadlineQueue<Seconds>::Entry& entry) {
    std::lock_guard lock(state.mutex);
    if (state.entries.empty() || state.entries.begin()->first.deadline > limit) {
        return false;
    }
    state.now = std::max(state.now, state.entries.begin()->first.deadline);
    entry = state.takeFirst();
    return true;
}

// Each round looks for the earliest entry again, so work that a task adds up to `limit` still
// runs. Tasks run without the lock and can therefore call the queue.
void runDue(ManualQueue::State& state, Seconds limit) {
    for (DeadlineQueue<Seconds>::Entry entry; takeNext(state, limit, entry); entry = {}) {
        entry.run(state.now);  // only the thread running the tasks moves the clock
    }
}

}  // namespace

void ManualQueue::runUntilIdle() {
    runDue(*state_, now());
}

void ManualQueue::advance(Seconds delta) {
    // The target is fixed before anything runs. From time 10, `advance(5)` runs a task due at 12;
    // what it posts with a delay of 2 runs at 14, with a delay of 4 it stays pending for 16.
    const Seconds target = now() + std::max(delta, Seconds{0});
    runDue(*state_, target);
    {
        std::lock_guard lock(state_->mutex);
        // A task may itself have advanced the clock past `target`.
        state_->now = std::max(state_->now, target);
    }
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

std::vector<ManualQueue::TimerInfo> ManualQueue::timers() const {
    std::lock_guard lock(state_->mutex);
    std::vector<const ManualTimer*> found;
    for (const auto& [key, entry] : state_->entries) {
        if (entry.timer && entry.timer->validLocked()) {
            found.push_back(entry.timer.get());
        }
    }
    // The entries lie in deadline order, hence the sort. The raw pointers are good only while the
    // lock keeps the entries in place.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->order() < b->order(); });
    std::vector<TimerInfo> result;
    for (const auto* timer : found) {
        result.push_back({timer->interval(), timer->repeats(), timer->tolerance(), timer->deadlineLocked()});
    }
    return result;
}

}  // namespace norv
