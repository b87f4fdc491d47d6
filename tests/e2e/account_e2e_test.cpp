// The account journey, end to end: the real client (headless) against the real local
// service, with settings in a throw-away home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

constexpr const char* kRoot = "html";

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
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

class AccountE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << "devservice did not start: "
                                 << ReadWholeFile(sandbox_.Path("devservice.log"));
  }

  std::unique_ptr<Client> StartClient(const std::string& name = "client") {
    auto client = Client::Start(sandbox_, *service_, {}, name);
    EXPECT_NE(client, nullptr);
    return client;
  }

  // Waits until nothing is in flight, twice: an answer may start the next request.
  static void Settle(Client& client) {
    client.Wait();
    client.Wait();
  }

  // Registration through the client's own forms, with the code the service "sent".
  void Register(Client& client, const std::string& phone, const std::string& password) {
    client.Press(".to-reg");
    client.Value(".reg-form .phone-number", phone);
    client.Press(".reg-form .verify-btn");
    Settle(client);
    std::string code = service_->LastCode(phone);
    ASSERT_EQ(code.size(), 4u) << client.Transcript() << service_->Log();
    ASSERT_NE(client.Field(".reg-form .valid-param", "value"), "") << client.Transcript();
    client.Value(".reg-form .verify-number", code);
    client.Value(".reg-form .user-password", password);
    client.Press(".reg-form .long-button");
    Settle(client);
  }

  void SignIn(Client& client, const std::string& phone, const std::string& password) {
    client.Value(".login-form .phone-number", phone);
    client.Value(".login-form .user-password", password);
    client.Press(".login-form .long-button");
    Settle(client);
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
};

TEST_F(AccountE2eTest, RegisterSignInRestartChangePasswordSignInAgain) {
  const std::string phone = "13800000001";
  auto client = StartClient("first");
  ASSERT_NE(client, nullptr);
  Settle(*client);
  ASSERT_EQ(client->Field(kRoot, "class"), "normal-container login") << client->Transcript();

  // A new user registers and is signed in at once.
  Register(*client, phone, "secret1");
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();
  EXPECT_EQ(client->Field(".user-info-box .phone-number", "text"), phone);
  EXPECT_EQ(CountLines(service_->Log(), "login " + phone), 1) << service_->Log();
  // The signed-in client reports itself online (a signed request) and probes the network.
  EXPECT_EQ(CountLines(service_->Log(), "online report uid"), 1) << service_->Log();
  EXPECT_NE(client->Stderr().find("ProbeAfterLogin"), std::string::npos) << client->Stderr();

  // The session is stored privately, and nothing secret reached the debug output.
  EXPECT_EQ(Mode(sandbox_.SettingsIni()), 0600u);
  EXPECT_EQ(Mode(sandbox_.ConfigHome() + "/tavolowifi"), 0700u);
  std::string secret = SettingsValue(sandbox_, "session");
  EXPECT_FALSE(secret.empty());
  EXPECT_EQ(SettingsValue(sandbox_, "username"), phone);
  EXPECT_FALSE(SettingsValue(sandbox_, "password").empty());  // stored whatever the box says
  ASSERT_EQ(client->Quit(), 0);
  std::string debug = client->Stderr();
  EXPECT_EQ(debug.find(secret), std::string::npos);
  EXPECT_EQ(debug.find("secret1"), std::string::npos);

  // A restart comes up signed in without asking the service.
  client = StartClient("second");
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();
  EXPECT_EQ(client->Field(".login-form .phone-number", "value"), phone);
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), "secret1");
  EXPECT_EQ(CountLines(service_->Log(), "login " + phone), 1) << service_->Log();

  // The restored session is good for requests that need one: the password change.
  client->Value(".change-pwd-box .old-pwd", "secret1");
  client->Value(".change-pwd-box .new-pwd", "secret22");
  client->Value(".change-pwd-box .enter-pwd", "secret22");
  client->Press(".change-pwd-button");
  Settle(*client);
  EXPECT_EQ(client->Field(".cancel-auto-modal span", "text"), "密码修改成功,请重新登录")
      << client->Transcript() << service_->Log();
  EXPECT_EQ(client->Style(".cancel-auto-modal", "display"), "block");
  EXPECT_EQ(client->Style(".change-pwd-box", "display"), "none");
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container login");

  // The old password no longer works; the new one does.
  SignIn(*client, phone, "secret1");
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container login");
  EXPECT_EQ(client->Field(".error-alert-container", "class"), "error-alert-container active");
  // After the failed attempt the button works again; Enter in the password field signs in
  // as well.
  EXPECT_EQ(client->State(".login-form .long-button") & 0x80u, 0u);
  client->Value(".login-form .user-password", "secret22");
  client->Key(".login-form .user-password", 13);
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();
  EXPECT_EQ(client->Quit(), 0);
}

TEST_F(AccountE2eTest, SignOutThenExpiredSessionAndReset) {
  const std::string phone = "13800000002";
  auto client = StartClient();
  ASSERT_NE(client, nullptr);
  Settle(*client);
  Register(*client, phone, "secret1");
  ASSERT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();

  // Sign-out keeps uid and sid but empties the session: the next start is signed out.
  client->Press(".logout");
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container login");
  EXPECT_EQ(client->Query(".login-form")["attrs"]["open"], "true");
  EXPECT_EQ(client->Query(".reg-form")["attrs"]["open"], "false");
  EXPECT_EQ(SettingsValue(sandbox_, "session"), "");
  EXPECT_NE(SettingsValue(sandbox_, "sid"), "");
  ASSERT_EQ(client->Quit(), 0);
  client = StartClient("after-logout");
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container login") << client->Transcript();

  // The remembered password came back with its box checked; unchecked, the sign-in
  // stores no password and clears the field.
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), "secret1");
  ASSERT_NE(client->State(".remember-pwd-box") & 0x40u, 0u);
  client->Press(".remember-pwd-box");
  ASSERT_EQ(client->State(".remember-pwd-box") & 0x40u, 0u);
  SignIn(*client, phone, "secret1");
  ASSERT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();
  EXPECT_EQ(SettingsValue(sandbox_, "password"), "");
  EXPECT_EQ(client->Field(".login-form .user-password", "value"), "");

  // The service ends the session: the next answer with status 401 returns to the login view.
  ASSERT_TRUE(service_->ExpireSessions());
  client->Value(".change-pwd-box .old-pwd", "secret1");
  client->Value(".change-pwd-box .new-pwd", "secret22");
  client->Value(".change-pwd-box .enter-pwd", "secret22");
  client->Press(".change-pwd-button");
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container login") << client->Transcript();
  EXPECT_EQ(client->Field(".cancel-auto-modal span", "text"), "登录信息已过期，请重新登录");

  // Recovery: a code for the phone, a new password, and signed in with it.
  client->Press(".to-find");
  client->Value(".find-form .phone-number", phone);
  client->Press(".find-form .verify-btn");
  Settle(*client);
  std::string code = service_->LastCode(phone);
  ASSERT_EQ(code.size(), 4u) << client->Transcript();
  client->Value(".find-form .verify-number", code);
  client->Value(".find-form .user-password", "secret333");
  client->Press(".find-form .long-button");
  Settle(*client);
  EXPECT_EQ(client->Field(kRoot, "class"), "normal-container index") << client->Transcript();
  EXPECT_EQ(CountLines(service_->Log(), "password reset for uid"), 1) << service_->Log();
  EXPECT_EQ(client->Quit(), 0);
}

// A service.ini that names a host the client cannot read stops the start with a message
// naming the file and the key (exit code 2), instead of using the production host.
TEST(ClientStartTest, ServiceIniValueThatDoesNotParseStopsTheStart) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::string ini = sandbox.Path("service.ini");
  std::ofstream(ini) << "[service]\naccount=127.0.0.1:8o80\n";
  std::map<std::string, std::string> env = sandbox.Environment();
  env["TAVOLOWIFI_SERVICE_INI"] = ini;
  const std::string err = sandbox.Path("client.err");
  auto client = ChildProcess::Start({BinaryPath("tavolowifi"), "--headless"}, env, err);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Wait(std::chrono::seconds(20)), 2);
  const std::string text = client->Stderr();
  EXPECT_NE(text.find(ini + ": [service] account = \"127.0.0.1:8o80\" is not host[:port]"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tw::e2e
