// A StatusNotifierWatcher as panels run it, for tests on a private session bus: it owns
// org.kde.StatusNotifierWatcher, records the item that registers, and calls the item's
// methods and properties as a panel does.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace tw::test {

class StatusNotifierWatcher {
 public:
  explicit StatusNotifierWatcher(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~StatusNotifierWatcher() {
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    if (bus_ != nullptr) g_object_unref(bus_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool ok() const { return bus_ != nullptr; }

  // Takes the watcher's name: from now on items register here.
  void Start() {
    static const char xml[] = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          auto* watcher = static_cast<StatusNotifierWatcher*>(self);
          watcher->service = service;
          watcher->sender = sender;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_id_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    own_id_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                           G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                           nullptr);
  }

  // Calls a method of the registered item and returns at once (the reply is not awaited:
  // an item in this process answers only from the caller's loop).
  void CallItem(const char* method, int x, int y) {
    g_dbus_connection_call(bus_, service.c_str(), "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  // The same, waiting up to 5 s for the reply of an item in another process.
  bool CallItemAndWait(const char* method, int x, int y) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
        g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // Any method of the item's process (its menu object included), waiting up to 5 s for
  // the reply (to unref; nullptr when there is none) of an item in another process.
  GVariant* CallAndWait(const char* path, const char* interface, const char* method,
                        GVariant* args) {
    return g_dbus_connection_call_sync(bus_, service.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // A property of the item (to unref; nullptr when there is no answer). The call is made
  // asynchronously and `run_until` runs the caller's loop until the answer is there.
  GVariant* ItemProperty(const char* property,
                         const std::function<void(const std::function<bool()>&)>& run_until) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        bus_, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    run_until([&] { return pending.done; });
    if (pending.reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(pending.reply, "(v)", &value);
    g_variant_unref(pending.reply);
    return value;
  }

  // A text property of the item (a string, or a tool tip's title).
  std::optional<std::string> ItemText(
      const char* property, const std::function<void(const std::function<bool()>&)>& run_until) {
    GVariant* value = ItemProperty(property, run_until);
    if (value == nullptr) return std::nullopt;
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      text = g_variant_get_string(value, nullptr);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const gchar* title = nullptr;
      g_variant_get_child(value, 2, "&s", &title);
      text = title;
    }
    g_variant_unref(value);
    return text;
  }

  // Whether the registered item still holds its name on the bus.
  bool ItemOnBus() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", service.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has;
  }

  std::string service;  // the bus name the item registered with
  std::string sender;   // the unique name of the connection it registered from

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_id_ = 0;
  guint own_id_ = 0;
};

}  // namespace tw::test
