// The application's main queue on the GLib main context: the NORV program's one main loop, which
// GTK and WebKitGTK also run on. Tasks and timers are dispatched by a source of our own attached
// to the context, so they run whoever iterates it: gtk_main(), a modal dialog's nested loop, or a
// pop-up menu being tracked.
//
// Threading: `async`, `asyncAfter`, `scheduleTimer` and `now` may be called from any thread; a
// call from another thread wakes the context. Tasks and handlers run on the thread that iterates
// the context (the main thread). Time is steady_clock's. A timer never fires before its deadline
// and fires as soon as it is due; its tolerance only permits lateness, which a busy loop may
// cause. A repeating timer that fell behind skips the periods it missed. Tasks due at the same
// time run in the order they were scheduled; a task that a task posts runs on a later
// dispatch, so GTK's own events are never starved.
#pragma once

#include <memory>

#include "platform/MainQueue.h"

typedef struct _GMainContext GMainContext;

namespace norv {

class GLibMainQueue final : public MainQueue {
public:
    // Attaches to `context`; none means the global default context.
    explicit GLibMainQueue(GMainContext* context = nullptr);
    // Detaches the source; tasks not yet run are dropped and timers become invalid.
    ~GLibMainQueue() override;
    GLibMainQueue(const GLibMainQueue&) = delete;
    GLibMainQueue& operator=(const GLibMainQueue&) = delete;

    void async(Task task) override;
    void asyncAfter(Seconds delay, Task task) override;
    std::shared_ptr<Timer> scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                         Task handler) override;
    Seconds now() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv
