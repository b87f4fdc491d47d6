// The desktop's password store: the freedesktop Secret Service on the session bus
// (GNOME Keyring, KWallet, KeePassXC...), reached through libsecret. A secret is found by
// its attributes; our items carry the phone number and the service host.
//
// Every call ends within a time limit: a keyring that neither answers nor unlocks (no
// prompter on the display, a hung daemon) counts as unavailable rather than holding the
// caller. Without a session bus nothing is tried and no bus is launched for us.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tw::sys {

// Attributes that name one item: phone number and service host.
struct SecretKey {
  std::string phone;
  std::string host;
};

enum class SecretResult {
  kOk,           // stored, found or removed
  kNotFound,     // the store answered: no such item
  kUnavailable,  // no store answered (no bus, no keyring, locked, timed out)
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the item of `key`. `label` is what keyring managers show.
  virtual SecretResult Store(const SecretKey& key, std::string_view label, std::string_view secret,
                             std::string* error) = 0;
  virtual SecretResult Lookup(const SecretKey& key, std::string* secret, std::string* error) = 0;
  // Removes our items of `key.host` with `key.phone`, or with any phone when it is empty.
  virtual SecretResult Clear(const SecretKey& key, std::string* error) = 0;
};

// The Secret Service, through libsecret; items go to the default collection (the login
// keyring) under the schema "com.tavolowifi.TavoloWiFi.Password" (attributes "phone" and
// "host").
std::unique_ptr<SecretStore> CreateSecretServiceStore();
inline constexpr std::string_view kSecretSchemaName = "com.tavolowifi.TavoloWiFi.Password";

// A store in memory, for tests: answers like a keyring, or like none while !available.
class MemorySecretStore : public SecretStore {
 public:
  SecretResult Store(const SecretKey& key, std::string_view label, std::string_view secret,
                     std::string* error) override;
  SecretResult Lookup(const SecretKey& key, std::string* secret, std::string* error) override;
  SecretResult Clear(const SecretKey& key, std::string* error) override;

  bool available = true;
  std::map<std::pair<std::string, std::string>, std::string> items;  // (host, phone) -> secret
  int calls = 0;
};

}  // namespace tw::sys
