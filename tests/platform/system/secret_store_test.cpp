#include "platform/system/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::sys {
namespace {

// Sets an environment variable for one scope (unsets it with nullopt).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Without a session bus the keyring is unavailable at once: no bus is launched for it
// (GLib would run dbus-launch) and nothing waits.
TEST(SecretServiceStoreTest, WithoutASessionBusEveryCallIsUnavailableAtOnce) {
  std::string runtime = std::filesystem::temp_directory_path() / "tw_secret_store_no_bus";
  std::filesystem::create_directories(runtime);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv run("XDG_RUNTIME_DIR", runtime);
  std::unique_ptr<SecretStore> store = CreateSecretServiceStore();
  const SecretKey key{"13800000001", "127.0.0.1"};
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  std::string secret;
  EXPECT_EQ(store->Store(key, "label", "pw", &error), SecretResult::kUnavailable);
  EXPECT_EQ(error, "no session bus");
  EXPECT_EQ(store->Lookup(key, &secret, &error), SecretResult::kUnavailable);
  EXPECT_EQ(secret, "");
  EXPECT_EQ(store->Clear(key, &error), SecretResult::kUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::filesystem::remove_all(runtime);
}

// A bus address nobody answers at: unavailable, with the reason.
TEST(SecretServiceStoreTest, ABusThatDoesNotAnswerIsUnavailable) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tw-no-bus");
  std::unique_ptr<SecretStore> store = CreateSecretServiceStore();
  std::string error;
  std::string secret;
  EXPECT_EQ(store->Lookup({"13800000001", "127.0.0.1"}, &secret, &error),
            SecretResult::kUnavailable);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tw::sys
