// A notification server double on a private session bus, answering the desktop notification
// interface from a thread of its own and recording every call.
#pragma once

#include <gio/gio.h>

#include "adapters/gtk/PrivateSessionBus.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace norv {

// Runs a GMainContext on its own thread, where D-Bus calls are handled and recorded, while tests
// read copies of the records from theirs. The connection belongs to that thread from opening to
// closing.
class NotificationServerDouble {
public:
    struct Notify {
        // Zero for a new notification, otherwise the id of the one to replace.
        std::uint32_t replacesId = 0;
        // The id sent back to the caller.
        std::uint32_t id = 0;
        std::string summary;
        std::string body;
        std::map<std::string, std::string> hints;  // printed GVariant values
    };

    explicit NotificationServerDouble(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::mutex ready;
        ready.lock();
        thread_ = std::thread([this, address, &ready] {
            // GDBus delivers an object's method calls to the context that was the thread's default
            // at registration, so this comes before everything else here.
            g_main_context_push_thread_default(context_);
            // The message bus flag makes GIO introduce itself to the bus and get a name there,
            // without which it could not call or be called through the bus.
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (connection_) {
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
                static const GDBusInterfaceVTable vtable{&NotificationServerDouble::call, nullptr, nullptr, {}};
                // The object is registered before the name is requested, so a client that finds
                // the name also finds the object behind it.
                g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
                // The registration keeps its own reference to the interface description.
                g_dbus_node_info_unref(node);
                GVariant* reply = g_dbus_connection_call_sync(
                    connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                if (reply) g_variant_unref(reply);
            }
            ready.unlock();
            g_main_loop_run(loop_);
            // Closed on the thread that opened it, once the loop has ended.
            if (connection_) {
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
            }
            g_main_context_pop_thread_default(context_);
        });
        ready.lock();
        ready.unlock();
    }
    ~NotificationServerDouble() {
        // Invoked through the context, so that a loop asleep in poll wakes and quits on its own
        // thread.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        // The thread uses the loop and the context until its last line, so both are released only
        // after the join.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Returns a copy taken under the lock, so the caller can walk it while further calls arrive.
    std::vector<Notify> notified() const {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    std::vector<std::uint32_t> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // GDBus checks incoming arguments against these signatures before it calls the handler. They
    // must match the formats used in call(): Notify takes susssasa{sv}i and returns u.
    static constexpr const char* introspection =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>";

    // Static because the vtable holds plain C function pointers; the instance comes back through
    // the user data given at registration.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServerDouble*>(data);
        const std::string name = method;
        if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // With & the strings point into parameters and are not freed; with @ the two
            // containers are new references, released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Notify notify{replaces, 0, summary, body, {}};
            GVariantIter iter;
            g_variant_iter_init(&iter, hints);
            const gchar* key;
            GVariant* value;
            // The key is borrowed, but each value is a new reference that has to be dropped in
            // every round.
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                gchar* printed = g_variant_print(value, FALSE);
                notify.hints[key] = printed;
                g_free(printed);
                g_variant_unref(value);
            }
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                std::lock_guard lock(self->mutex_);
                // A replacement keeps its id and a new notification takes the next one. Posts
                // replacing 0, 1 and 0 get the ids 1, 1 and 2.
                notify.id = replaces ? replaces : ++self->lastId_;
                self->notified_.push_back(notify);
            }
            // Sent after the call is recorded, so a caller that has its answer will find the call
            // in notified().
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notify.id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex_);
                self->closed_.push_back(id);
            }
            // Null stands for an empty reply, as CloseNotification has no out arguments.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "GetCapabilities") {
            // The ^as format reads a null-terminated array of strings.
            const gchar* caps[] = {"body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
            // Of the declared methods only GetServerInformation is left for this branch.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "double", "norv", "1", "1.2"));
        }
    }

    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    // Guards the two records and lastId_, which the D-Bus thread writes while tests read the
    // records.
    mutable std::mutex mutex_;
    std::vector<Notify> notified_;
    std::vector<std::uint32_t> closed_;
    std::uint32_t lastId_ = 0;
};

}  // namespace norv
