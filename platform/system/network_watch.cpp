/*
 * Runs a private GLib main loop on a thread of its own, connected to the system D-Bus, and turns
 * NetworkManager and logind signals into calls of the owner's callback. The constructor creates
 * the context and loop, starts the thread, and waits until Run has subscribed or given up. Run
 * owns the bus connection and the subscriptions from start to end. The destructor stops the loop
 * through an idle source in the same context, joins the thread, and only then frees the loop and
 * context that thread was using.
 */
#include "platform/system/network_watch.h"

#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace tw::sys {
namespace {

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kLogind = "org.freedesktop.login1";

// The manager's properties whose change can mean another network (or none).
bool Relevant(const char* property) {
  // Compared case-sensitively with the property names carried by a PropertiesChanged signal.
  for (const char* name : {"State", "Connectivity", "PrimaryConnection", "ActiveConnections"}) {
    if (std::strcmp(property, name) == 0) return true;
  }
  return false;
}

}  // namespace

struct NetworkWatch::Impl {
  Changed changed;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  // Atomic because Run sets it on the watch's thread while watching() reads it on the owner's
  // thread.
  std::atomic<bool> watching{false};
  std::thread thread;

  void Tell(const std::string& what) {
    if (changed) changed(what);
  }

  static void OnProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* interface = nullptr;
    GVariant* values = nullptr;
    GVariant* invalidated = nullptr;
    // Checked first because calling g_variant_get with a format that does not fit the value is a
    // programming error in GLib.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    // &s borrows the interface text from parameters; each @ hands out a new reference to values
    // and to invalidated, and both are released below.
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &values, &invalidated);
    std::string what;
    if (std::strcmp(interface, kNm) == 0) {
      GVariantIter iter;
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      g_variant_iter_init(&iter, values);
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // Only the first relevant property names the change: a signal carrying Connectivity and
        // then State gives "networkmanager Connectivity".
        if (what.empty() && Relevant(key)) what = std::string("networkmanager ") + key;
        g_variant_unref(value);
      }
    }
    g_variant_unref(values);
    g_variant_unref(invalidated);
    if (!what.empty()) self->Tell(what);
  }

  static void OnDeviceState(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                            const gchar*, GVariant*, gpointer data) {
    static_cast<Impl*>(data)->Tell(std::string("device ") + path);
  }

  static void OnManagerState(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, gpointer data) {
    static_cast<Impl*>(data)->Tell("networkmanager state");
  }

  static void OnSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    gboolean going = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      g_variant_get(parameters, "(b)", &going);
    }
    // PrepareForSleep carries true before suspend and false after resume. going starts as TRUE, so
    // a signal without a boolean is never taken as a resume.
    if (!going) static_cast<Impl*>(data)->Tell("resume");
  }

  void Subscribe(const char* sender, const char* interface, const char* member, const char* path,
                 const char* arg0, GDBusSignalCallback callback) {
    // Each id is kept so that Run can unsubscribe before closing the bus; this Impl becomes the
    // callbacks' data, so it must outlive every subscription.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback, this,
        nullptr));
  }

  // On the watch's thread: a connection of its own to the system bus (not GLib's shared
  // one, whose signals would be dispatched in whichever context asked for it first).
  void Run(std::promise<void>& ready) {
    // Made the thread default before the connection and the subscriptions are created, so that
    // their callbacks are dispatched by this thread's loop.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address != nullptr) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error != nullptr) g_error_free(error);
    if (bus != nullptr) {
      // Without this, the system bus closing would end the whole process.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      // Setting arg0 to NetworkManager's name lets only that interface's property changes through;
      // OnProperties checks the name again.
      Subscribe(kNm, "org.freedesktop.DBus.Properties", "PropertiesChanged", kNmPath, kNm,
                &OnProperties);
      Subscribe(kNm, kNm, "StateChanged", kNmPath, nullptr, &OnManagerState);
      Subscribe(kNm, "org.freedesktop.NetworkManager.Device", "StateChanged", nullptr, nullptr,
                &OnDeviceState);
      Subscribe(kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep",
                "/org/freedesktop/login1", nullptr, &OnSleep);
      watching = true;
    }
    // Set in both cases, so the constructor never waits forever. Without a bus the loop is not run
    // and the thread ends right after this.
    ready.set_value();
    if (bus != nullptr) g_main_loop_run(loop);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    subscriptions.clear();
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      bus = nullptr;
    }
    g_main_context_pop_thread_default(context);
  }
};

NetworkWatch::NetworkWatch(Changed changed) : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  // ready lives on the constructor's stack. This works only because the constructor waits below
  // and Run no longer touches ready after set_value.
  impl_->thread = std::thread([this, &ready] { impl_->Run(ready); });
  // Subscribed (or known to be impossible) before the constructor returns: a change right
  // after it is heard.
  started.wait();
}

NetworkWatch::~NetworkWatch() {
  // A source in the watch's context ends its loop, whether the loop runs already or is
  // about to (a quit asked before the loop runs would be forgotten).
  GSource* stop = g_idle_source_new();
  g_source_set_callback(
      stop,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(stop, impl_->context);
  // The context keeps its own reference to the attached source.
  g_source_unref(stop);
  // Returns at once when Run never ran the loop (no bus); in that case the idle source is never
  // dispatched.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool NetworkWatch::watching() const { return impl_->watching; }

}  // namespace tw::sys
