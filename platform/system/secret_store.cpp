/*
 * Implements SecretStore twice: over the Secret Service through libsecret's blocking calls, and in
 * memory for tests. Each libsecret method builds an attribute table from the key and runs its call
 * through Bounded. Bounded checks for a session bus, runs the call on a separate thread with a
 * GCancellable, cancels it at kCallLimit, and folds any GError into kUnavailable with its message.
 * The memory store returns the same result codes and keeps items keyed by (host, phone).
 */
#include "platform/system/secret_store.h"

#include <libsecret/secret.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace tw::sys {

namespace {

// Long enough for a person to type the keyring's password when the desktop asks for it.
constexpr std::chrono::seconds kCallLimit{20};

const SecretSchema* Schema() {
  // With SECRET_SCHEMA_NONE libsecret also matches the schema name, so lookups and removals only
  // touch items stored under this schema. The attribute names here must match those Attributes
  // inserts, and the entry with a null name ends the list.
  static const SecretSchema schema = {"com.tavolowifi.TavoloWiFi.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"phone", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A session bus we may talk to: named in the environment, or the user's bus socket. GLib
// would otherwise launch a bus of its own (dbus-launch) just for this.
bool HaveSessionBus(std::string* error) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Only the socket file's existence is checked, not whether a bus answers there; the bounded call
  // itself finds that out.
  if (runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) {
    return true;
  }
  *error = "no session bus";
  return false;
}

GHashTable* Attributes(const SecretKey& key) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("host"), g_strdup(key.host.c_str()));
  // An empty phone leaves the attribute out, so the match covers the host's items with any phone.
  // The table owns its copies and frees them with g_free on unref.
  if (!key.phone.empty()) {
    g_hash_table_insert(table, g_strdup("phone"), g_strdup(key.phone.c_str()));
  }
  return table;
}

// Runs one blocking libsecret call on a thread of its own and cancels it at the limit.
// `call` returns the result and sets the GError on failure.
template <typename Call>
SecretResult Bounded(Call call, std::string* error) {
  if (!HaveSessionBus(error)) return SecretResult::kUnavailable;
  GCancellable* cancellable = g_cancellable_new();
  auto task = std::async(std::launch::async, [call, cancellable] {
    GError* gerror = nullptr;
    SecretResult result = call(cancellable, &gerror);
    std::string message;
    if (gerror != nullptr) {
      message = gerror->message;
      g_error_free(gerror);
      // Any GError counts as kUnavailable, whatever the call itself returned.
      result = SecretResult::kUnavailable;
    }
    return std::make_pair(result, message);
  });
  bool late = task.wait_for(kCallLimit) != std::future_status::ready;
  if (late) g_cancellable_cancel(cancellable);
  // After a cancel, get() still waits for the call to return, so the cancellable is released only
  // once the thread no longer uses it.
  auto [result, message] = task.get();
  g_object_unref(cancellable);
  if (late) message = "no answer within " + std::to_string(kCallLimit.count()) + " s";
  // A late call reports the time-out text, but error is written only when the result is
  // kUnavailable; a call that finished with kOk just after the limit stays kOk.
  if (result == SecretResult::kUnavailable && error) *error = message;
  return result;
}

class SecretServiceStore : public SecretStore {
 public:
  SecretResult Store(const SecretKey& key, std::string_view label, std::string_view secret,
                     std::string* error) override {
    // The views are copied so that c_str() gives the NUL-terminated text the C API needs.
    std::string label_text(label);
    std::string secret_text(secret);
    return Bounded(
        [key, label_text, secret_text](GCancellable* cancellable, GError** gerror) {
          GHashTable* attributes = Attributes(key);
          gboolean stored = secret_password_storev_sync(
              Schema(), attributes, SECRET_COLLECTION_DEFAULT, label_text.c_str(),
              secret_text.c_str(), cancellable, gerror);
          g_hash_table_unref(attributes);
          return stored ? SecretResult::kOk : SecretResult::kUnavailable;
        },
        error);
  }

  SecretResult Lookup(const SecretKey& key, std::string* secret, std::string* error) override {
    return Bounded(
        [key, secret](GCancellable* cancellable, GError** gerror) {
          GHashTable* attributes = Attributes(key);
          gchar* found = secret_password_lookupv_sync(Schema(), attributes, cancellable, gerror);
          g_hash_table_unref(attributes);
          // A null result is kNotFound here; when a GError was set too, Bounded turns it into
          // kUnavailable.
          if (found == nullptr) return SecretResult::kNotFound;
          *secret = found;
          secret_password_free(found);
          return SecretResult::kOk;
        },
        error);
  }

  SecretResult Clear(const SecretKey& key, std::string* error) override {
    return Bounded(
        [key](GCancellable* cancellable, GError** gerror) {
          GHashTable* attributes = Attributes(key);
          gboolean removed = secret_password_clearv_sync(Schema(), attributes, cancellable, gerror);
          g_hash_table_unref(attributes);
          // FALSE from the clear call means nothing matched, which is reported as kNotFound.
          return removed ? SecretResult::kOk : SecretResult::kNotFound;
        },
        error);
  }
};

}  // namespace

std::unique_ptr<SecretStore> CreateSecretServiceStore() {
  return std::make_unique<SecretServiceStore>();
}

SecretResult MemorySecretStore::Store(const SecretKey& key, std::string_view,
                                      std::string_view secret, std::string* error) {
  // Every call counts, including those answered as unavailable.
  ++calls;
  if (!available) {
    // While !available, each method returns kUnavailable with this fixed message and leaves items
    // untouched.
    if (error) *error = "The name org.freedesktop.secrets was not provided by any .service files";
    return SecretResult::kUnavailable;
  }
  items[{key.host, key.phone}] = std::string(secret);
  return SecretResult::kOk;
}

SecretResult MemorySecretStore::Lookup(const SecretKey& key, std::string* secret,
                                       std::string* error) {
  ++calls;
  if (!available) {
    if (error) *error = "The name org.freedesktop.secrets was not provided by any .service files";
    return SecretResult::kUnavailable;
  }
  // Lookup matches the exact (host, phone) pair, so an empty phone only finds an item stored with
  // an empty phone.
  auto it = items.find({key.host, key.phone});
  if (it == items.end()) return SecretResult::kNotFound;
  *secret = it->second;
  return SecretResult::kOk;
}

SecretResult MemorySecretStore::Clear(const SecretKey& key, std::string* error) {
  ++calls;
  if (!available) {
    if (error) *error = "The name org.freedesktop.secrets was not provided by any .service files";
    return SecretResult::kUnavailable;
  }
  bool removed = false;
  for (auto it = items.begin(); it != items.end();) {
    // Clear, unlike Lookup, treats an empty phone as any phone of the host.
    if (it->first.first == key.host && (key.phone.empty() || it->first.second == key.phone)) {
      it = items.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed ? SecretResult::kOk : SecretResult::kNotFound;
}

}  // namespace tw::sys
