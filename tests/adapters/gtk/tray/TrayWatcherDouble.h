// A StatusNotifierItem watcher double on the private session bus, in the test's own main
// context: it owns "org.kde.StatusNotifierWatcher", says a host is registered, and records the
// items that register with it.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace norv {

// Connects, exports the watcher object and then asks for the name, all in the constructor.
// Registrations arrive later, while the test runs the main context. GIO keeps a pointer to this
// object for its callbacks, so it must stay at one address until the destructor has unregistered
// it.
class TrayWatcherDouble {
public:
    // A connection of its own, as the desktop's watcher has: the item's process must not answer
    // itself on its own connection.
    explicit TrayWatcherDouble(const std::string& address) {
        // Opens a new connection instead of the shared one GIO would hand out for the session bus.
        // The message bus flag makes GIO introduce itself to the bus daemon, which assigns the
        // connection its unique name.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The members keep their defaults then: ready() is false and the destructor has nothing to
        // release.
        if (!connection_) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        // The null entry is the handler for setting properties; it is not needed, as the XML
        // declares them all read-only.
        static const GDBusInterfaceVTable vtable{&TrayWatcherDouble::call, &TrayWatcherDouble::property, nullptr, {}};
        // Exported before the name is requested, so that a client that sees the name appear finds
        // the object already there. GIO keeps its own reference to the interface description, so
        // the parsed node can be released right after.
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The bus daemon answers this call, not this process, so waiting synchronously cannot
        // block on the test's own main context.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    ~TrayWatcherDouble() {
        if (!connection_) return;
        // Comes before closing, so that no callback is left pointing at a destroyed object.
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // Speaks for the connection only, not for the ownership of the name.
    bool ready() const { return connection_ != nullptr; }

    struct Item {
        std::string sender;
        std::string service;  // as registered: a bus name or an object path
    };
    // In order of arrival. The list can grow whenever the main context runs, so a caller copies an
    // entry before iterating further.
    const std::vector<Item>& items() const { return items_; }
    GDBusConnection* connection() const { return connection_; }

private:
    // GIO checks incoming calls against this XML, so methods or argument types not listed here are
    // refused before the handlers run.
    static constexpr const char* introspection =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TrayWatcherDouble*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // "&s" borrows the string from the parameters; it is copied into the item before they
            // go away.
            g_variant_get(parameters, "(&s)", &service);
            self->items_.push_back({sender ? sender : "", service ? service : ""});
        }
        // Both methods return nothing, so one empty reply serves them. A host registration is
        // acknowledged without being recorded.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* self = static_cast<TrayWatcherDouble*>(data);
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        // Reached for the one remaining property, the list of items. The type is given up front,
        // so an empty list still yields a valid array of strings.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : self->items_) g_variant_builder_add(&builder, "s", item.service.c_str());
        return g_variant_builder_end(&builder);
    }

    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    std::vector<Item> items_;
};

}  // namespace norv
