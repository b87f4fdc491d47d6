// The remembered password and the desktop's keyring, end to end: the real client
// (headless) against the local service, on a private session bus with a real
// gnome-keyring-daemon started unlocked. The keyring's own files lie outside the user's
// home of the sandbox, so that the home holds only what the client wrote.
// Skips where dbus-daemon, gnome-keyring-daemon or secret-tool is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "client/core/crypto.h"
#include "client/core/settings.h"
#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

constexpr const char* kRoot = "html";
constexpr const char* kPhone = "13800000031";
constexpr const char* kPassword = "Kr7-secret-pw";

bool Installed(const char* program) {
  return access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0;
}

// The settings file's value of a key ("" when missing).
std::string SettingsValue(const Sandbox& sandbox, const std::string& key) {
  std::istringstream in(ReadWholeFile(sandbox.SettingsIni()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Files under `folder` whose bytes contain any of `needles`.
std::vector<std::string> FilesHolding(const std::string& folder,
                                      const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = ReadWholeFile(entry.path().string());
    for (const std::string& needle : needles) {
      if (bytes.find(needle) != std::string::npos) found.push_back(entry.path().string());
    }
  }
  return found;
}

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
}

// A session bus of our own (no activatable services) with gnome-keyring's secret
// service on it, its login keyring created and unlocked with an empty password.
class PrivateKeyring {
 public:
  bool Start(const Sandbox& sandbox, std::string* why) {
    std::string dir = sandbox.Path("keyring");
    std::filesystem::create_directories(dir + "/data");
    std::string config = dir + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type>"
                          << "<listen>unix:path=" << dir << "/bus</listen><auth>EXTERNAL</auth>"
                          << "<policy context=\"default\"><allow send_destination=\"*\"/>"
                          << "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
                          << "</policy></busconfig>\n";
    bus_ = ChildProcess::Start(
        {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"}, {},
        dir + "/dbus-daemon.log");
    std::optional<std::string> address = bus_ ? bus_->ReadLine(10s) : std::nullopt;
    if (!address || address->empty()) {
      *why = "dbus-daemon did not start";
      return false;
    }
    address_ = *address;
    keyring_env_ = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                    {"HOME", dir},
                    {"XDG_DATA_HOME", dir + "/data"},
                    {"XDG_RUNTIME_DIR", sandbox.Path("run")}};
    daemon_ = ChildProcess::Start(
        {"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
        keyring_env_, dir + "/gnome-keyring.log");
    if (!daemon_ || !daemon_->WriteLine("")) {  // the empty password, then end of input
      *why = "gnome-keyring-daemon did not start";
      return false;
    }
    daemon_->CloseStdin();
    // Ready once an item can be stored.
    for (int i = 0; i < 50; ++i) {
      if (Tool("store --label=probe probe 1", "x") == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    *why = "the keyring did not take an item: " + ReadWholeFile(dir + "/gnome-keyring.log");
    return false;
  }

  const std::string& address() const { return address_; }

  // secret-tool with `args` on our bus, `input` on its standard input; its exit status.
  int Tool(const std::string& args, const std::string& input, std::string* output = nullptr) {
    std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                          "' timeout 10 /usr/bin/secret-tool " + args + " 2>/dev/null";
    if (!input.empty()) command = "printf %s '" + input + "' | " + command;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[256];
    std::string text;
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The password our client keeps for `phone` at `host` ("" when none).
  std::string Lookup(const std::string& phone, const std::string& host) {
    std::string secret;
    if (Tool("lookup phone " + phone + " host " + host, "", &secret) != 0) return "";
    return secret;
  }

 private:
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::map<std::string, std::string> keyring_env_;
};

class KeyringE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    std::string seed = sandbox_.Path("seed.json");
    std::ofstream(seed) << R"({"accounts": [{"phone": ")" << kPhone << R"(", "password": ")"
                        << kPassword << R"(", "balance": "1.00"}]})";
    service_ = DevService::Start(sandbox_, {"--seed", seed});
    ASSERT_NE(service_, nullptr) << ReadWholeFile(sandbox_.Path("devservice.log"));
    host_ = client::KeyringHost(EndpointOf(service_->Setting("account")));
  }

  // A keyring on a private bus, or the test skipped where the tools are missing.
  bool StartKeyring() {
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
      if (!Installed(program)) {
        skip_ = std::string("no ") + program;
        return false;
      }
    }
    std::string why;
    if (!keyring_.Start(sandbox_, &why)) {
      skip_ = why;
      return false;
    }
    bus_ = keyring_.address();
    return true;
  }

  std::unique_ptr<Client> StartClient(const std::string& name) {
    auto client = Client::Start(sandbox_, *service_, {{"DBUS_SESSION_BUS_ADDRESS", bus_}}, name);
    EXPECT_NE(client, nullptr);
    if (client) Settle(*client);
    return client;
  }

  static void Settle(Client& client) {
    client.Wait();
    client.Wait();
  }

  void SignInRemembered(Client& client, bool remember) {
    client.Value(".login-form .phone-number", kPhone);
    client.Value(".login-form .user-password", kPassword);
    if (((client.State(".remember-pwd-box") & 0x40u) != 0) != remember) {
      client.Press(".remember-pwd-box");
    }
    client.Press(".login-form .long-button");
    Settle(client);
    ASSERT_EQ(client.Field(kRoot, "class"), "normal-container index") << client.Transcript();
  }

  // Every form the password could take in a file: plain, Base64, and as the file kept it.
  std::vector<std::string> PasswordForms() const {
    return {kPassword, client::Base64Encode(kPassword),
            client::ProtectPassword(kPassword, client::kDefaultPasswordKeyText)};
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  PrivateKeyring keyring_;
  std::string host_;
  // The client's bus: the keyring's, or by default a socket nobody listens on.
  std::string bus_ = "unix:path=" + sandbox_.Path("run/no-bus");
  std::string skip_;
};

TEST_F(KeyringE2eTest, RememberedPasswordLivesInTheKeyringAndFillsTheNextStart) {
  if (!StartKeyring()) GTEST_SKIP() << skip_;
  auto client = StartClient("first");
  ASSERT_NE(client, nullptr);
  SignInRemembered(*client, /*remember=*/true);
  ASSERT_EQ(client->Quit(), 0);

  EXPECT_EQ(keyring_.Lookup(kPhone, host_), kPassword);
  EXPECT_EQ(SettingsValue(sandbox_, "username"), kPhone);
  EXPECT_EQ(SettingsValue(sandbox_, "password"), "");
  EXPECT_EQ(FilesHolding(sandbox_.Path("home"), PasswordForms()), std::vector<std::string>{});
  EXPECT_EQ(Count(client->Stderr(), "Secret Service"), 0) << client->Stderr();

  // A restart fills the login form from the keyring.
  client = StartClient("second");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), kPassword)
      << client->Transcript();
  EXPECT_NE(client->State(".remember-pwd-box") & 0x40u, 0u);

  // Signed out, then in again with the box unticked: the keyring item is gone.
  client->Press(".logout");
  Settle(*client);
  SignInRemembered(*client, /*remember=*/false);
  ASSERT_EQ(client->Quit(), 0);
  EXPECT_EQ(keyring_.Lookup(kPhone, host_), "");
  EXPECT_EQ(SettingsValue(sandbox_, "password"), "");
}

TEST_F(KeyringE2eTest, PasswordInAnOldSettingsFileMovesIntoTheKeyring) {
  if (!StartKeyring()) GTEST_SKIP() << skip_;
  std::filesystem::create_directories(sandbox_.ConfigHome() + "/tavolowifi");
  std::ofstream(sandbox_.SettingsIni())
      << "[tavolowifi]\nusername=" << kPhone
      << "\npassword=" << client::ProtectPassword(kPassword, client::kDefaultPasswordKeyText)
      << "\n";

  auto client = StartClient("migrating");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), kPassword)
      << client->Transcript();
  EXPECT_NE(client->State(".remember-pwd-box") & 0x40u, 0u);
  ASSERT_EQ(client->Quit(), 0);
  EXPECT_EQ(keyring_.Lookup(kPhone, host_), kPassword);
  EXPECT_EQ(SettingsValue(sandbox_, "password"), "");
  EXPECT_EQ(SettingsValue(sandbox_, "username"), kPhone);
  EXPECT_EQ(FilesHolding(sandbox_.Path("home"), PasswordForms()), std::vector<std::string>{});
}

// No keyring (the bus named in the environment does not answer): the file keeps the
// password as before, and the client says so once, however often it saves.
TEST_F(KeyringE2eTest, WithoutAKeyringTheFileKeepsThePasswordAndSaysSoOnce) {
  auto client = StartClient("no-keyring");
  ASSERT_NE(client, nullptr);
  SignInRemembered(*client, /*remember=*/true);
  client->Press(".logout");
  Settle(*client);
  SignInRemembered(*client, /*remember=*/true);
  ASSERT_EQ(client->Quit(), 0);
  EXPECT_EQ(SettingsValue(sandbox_, "password"),
            client::ProtectPassword(kPassword, client::kDefaultPasswordKeyText));
  EXPECT_EQ(Count(client->Stderr(), "Secret Service (keyring)"), 1) << client->Stderr();

  client = StartClient("no-keyring-again");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), kPassword);
  EXPECT_NE(client->State(".remember-pwd-box") & 0x40u, 0u);
}

}  // namespace
}  // namespace tw::e2e
