// GLib signal handlers that hold their receiver weakly: each connection owns a weak pointer,
// freed by the closure's destroy notify, and the callback does nothing once the receiver is
// gone. The receiver disconnects its handlers when it goes (`WeakSignals`).
//
// Threading: main thread only.
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace norv {

// `callback` is a plain function whose last parameter is `std::weak_ptr<T>*`.
template <typename T>
gulong connectWeak(gpointer instance, const char* signal, GCallback callback, std::weak_ptr<T> receiver,
                   GConnectFlags flags = GConnectFlags(0)) {
    return g_signal_connect_data(
        instance, signal, callback, new std::weak_ptr<T>(std::move(receiver)),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); }, flags);
}

// The handlers one receiver connected to one instance, disconnected together.
class WeakSignals {
public:
    explicit WeakSignals(gpointer instance) : instance_(G_OBJECT(g_object_ref(instance))) {}
    ~WeakSignals() {
        // A handler is gone already when the widget was destroyed before us.
        for (gulong id : ids_) {
            if (g_signal_handler_is_connected(instance_, id)) g_signal_handler_disconnect(instance_, id);
        }
        g_object_unref(instance_);
    }
    WeakSignals(const WeakSignals&) = delete;
    WeakSignals& operator=(const WeakSignals&) = delete;

    template <typename T>
    void connect(const char* signal, GCallback callback, std::weak_ptr<T> receiver) {
        ids_.push_back(connectWeak(instance_, signal, callback, std::move(receiver)));
    }

private:
    GObject* instance_;
    std::vector<gulong> ids_;
};

}  // namespace norv
