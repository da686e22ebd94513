#include "adapters/gtk/toolkit/GLibMainQueue.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/SteadyDeadlineQueue.h"

namespace norv {

namespace {

using SteadyClock = SteadyDeadlineQueue::Clock;
using TimePoint = SteadyDeadlineQueue::TimePoint;

}  // namespace

struct GLibMainQueue::State : DeadlineQueue<TimePoint> {
    GMainContext* context = nullptr;
    GSource* source = nullptr;

    // With the mutex held, after an insertion: the context may sleep in poll for a later
    // deadline, or on another thread.
    void wakeIfFirst(unsigned long long sequence) {
        if (entries.begin()->first.sequence == sequence) g_main_context_wakeup(context);
    }
};

namespace {

struct QueueSource {
    GSource base;
    // Weak: the queue owns the state; the source outliving it dispatches nothing.
    std::weak_ptr<GLibMainQueue::State>* state;
};

// Milliseconds until the first deadline, rounded up so that a wake-up is never early; -1 when
// nothing is queued.
gint timeoutLocked(GLibMainQueue::State& state, TimePoint now) {
    if (state.entries.empty()) return -1;
    const TimePoint first = state.entries.begin()->first.deadline;
    if (first <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
    return static_cast<gint>(std::min<long long>(wait, G_MAXINT));
}

gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto state = reinterpret_cast<QueueSource*>(source)->state->lock();
    if (!state) return FALSE;
    std::lock_guard lock(state->mutex);
    *timeout = timeoutLocked(*state, SteadyClock::now());
    return *timeout == 0;
}

gboolean check(GSource* source) {
    auto state = reinterpret_cast<QueueSource*>(source)->state->lock();
    if (!state) return FALSE;
    std::lock_guard lock(state->mutex);
    return timeoutLocked(*state, SteadyClock::now()) == 0;
}

// Runs what was due when the dispatch began, one entry at a time and outside the lock; a task
// may open a nested loop (a modal dialog), which dispatches this source again.
gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    const TimePoint now = SteadyClock::now();
    for (;;) {
        auto state = reinterpret_cast<QueueSource*>(source)->state->lock();
        if (!state) return G_SOURCE_CONTINUE;
        GLibMainQueue::State::Entry entry;
        {
            std::lock_guard lock(state->mutex);
            if (state->entries.empty() || state->entries.begin()->first.deadline > now) break;
            entry = state->takeFirst();
        }
        state.reset();
        entry.run(SteadyClock::now());
    }
    return G_SOURCE_CONTINUE;
}

void finalize(GSource* source) {
    delete reinterpret_cast<QueueSource*>(source)->state;
}

GSourceFuncs queueSourceFuncs = {prepare, check, dispatch, finalize, nullptr, nullptr};

}  // namespace

GLibMainQueue::GLibMainQueue(GMainContext* context) : state_(std::make_shared<State>()) {
    state_->context = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
    GSource* source = g_source_new(&queueSourceFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source)->state = new std::weak_ptr<State>(state_);
    g_source_set_name(source, "norv main queue");
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // Timers keep firing while a task runs a nested loop (a modal dialog, a tracked menu).
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, state_->context);
    state_->source = source;
}

GLibMainQueue::~GLibMainQueue() {
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
    GMainContext* context = state_->context;
    state_->clear();
    state_.reset();
    g_main_context_unref(context);
}

void GLibMainQueue::async(Task task) { SteadyDeadlineQueue::async(*state_, std::move(task)); }

void GLibMainQueue::asyncAfter(Seconds delay, Task task) {
    SteadyDeadlineQueue::asyncAfter(*state_, delay, std::move(task));
}

std::shared_ptr<Timer> GLibMainQueue::scheduleTimer(Seconds interval, bool repeats, Seconds tolerance, Task handler) {
    return SteadyDeadlineQueue::scheduleTimer(state_, interval, repeats, tolerance, std::move(handler));
}

Seconds GLibMainQueue::now() const { return SteadyDeadlineQueue::now(); }

}  // namespace norv
