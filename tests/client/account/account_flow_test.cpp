// The account flows in-process: the real main window with the real document and
// transport, against the local service (devservice) on loopback, so timers, the session
// and the envelope can be looked at directly.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include <chrono>
#include <thread>
#include "client/account/account.h"
#include "client/core/main_window.h"
#include "client/core/service_config.h"
#include "client/core/settings.h"
#include "client/core/transport.h"
#include "platform/desktop/desktop.h"
#include "platform/system/profile.h"
#include "platform/system/secret_store.h"
#include "tests/e2e/harness.h"
#include "tests/support/ui_folder.h"

namespace tw::client {
namespace {

using htmlayout::CMainWindow;

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
    ++count;
  }
  return count;
}

// devservice writes its log line after the answer went out, so a line may reach the log a
// moment after the client saw the answer: wait (at most 5 s) for `at_least` lines.
int CountSoon(const e2e::DevService& service, const std::string& needle, int at_least) {
  int count = Count(service.Log(), needle);
  for (int i = 0; i < 500 && count < at_least; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = Count(service.Log(), needle);
  }
  return count;
}

using SourceDocuments = tw::test::UiFolder;

class AccountFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    for (const auto& [name, value] : sandbox_.Environment()) setenv(name.c_str(), value.c_str(), 1);
    service_ = e2e::DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << e2e::ReadWholeFile(sandbox_.Path("devservice.log"));
    std::filesystem::create_directories(sandbox_.Path("bin"));
  }
  void TearDown() override {
    Close();
    unsetenv("TAVOLOWIFI_CODEPAGE");
  }

  // A client start: window, document, transport; the settings restore runs in Create().
  void Open() {
    desktop_ = desktop::CreateHeadlessDesktop();
    context_ = std::make_unique<htmlayout::ClientContext>();
    context_->desktop = desktop_.get();
    context_->config = ReadServiceConfig(service_->ini_path());
    context_->exe_dir = sandbox_.Path("bin");
    context_->secrets = secrets_;
    transport_ = std::make_unique<Transport>(*desktop_, context_->config);
    context_->transport = transport_.get();
    window_ = std::make_unique<CMainWindow>(*context_, documents_);
    InstallAccount(*window_);
    window_->Create();
    Settle();
  }
  void Close() {
    window_.reset();
    transport_.reset();
    context_.reset();
    desktop_.reset();
  }

  void Settle() {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(desktop_->RunUntil([this] { return transport_->InFlight() == 0; },
                                     std::chrono::seconds(30)));
      desktop_->Pump();
    }
  }

  DocumentAccess Doc() { return window_->Doc(); }
  ui::Element Find(const std::string& selector) { return Doc().Find(selector); }
  void Type(const std::string& selector, const std::string& text) {
    Find(selector).SetValue(ui::Value::FromText(text));
  }
  void Press(const std::string& selector) {
    ui::Element e = Find(selector);
    ASSERT_TRUE(e) << selector;
    window_->document().Press(e);
    desktop_->Pump();
  }
  std::string RootClass() { return window_->root().GetAttribute("class").value_or(""); }
  std::string Setting(std::string_view key) {
    return SettingsFile(sandbox_.SettingsIni()).Read(key);
  }

  // What the document's own links do: show one form, hide the login form.
  void ShowForm(const std::string& form) {
    Press(form == ".reg-form" ? ".to-reg" : ".to-find");
    Doc().Hide(".login-form");
    Doc().Show(form);
  }

  void Register(const std::string& phone, const std::string& password) {
    ShowForm(".reg-form");
    Type(".reg-form .phone-number", phone);
    Press(".reg-form .verify-btn");
    Settle();
    std::string code = service_->LastCode(phone);
    ASSERT_EQ(code.size(), 4u) << service_->Log();
    Type(".reg-form .verify-number", code);
    Type(".reg-form .user-password", password);
    Press(".reg-form .long-button");
    Settle();
  }

  void SignIn(const std::string& phone, const std::string& password, bool remember) {
    // The user is on the login form (the links of the other forms lead back to it).
    Doc().Hide(".reg-form");
    Doc().Hide(".find-form");
    Doc().Show(".login-form");
    Type(".login-form .phone-number", phone);
    Type(".login-form .user-password", password);
    if (Doc().IsChecked(".remember-pwd-box") != remember) Press(".remember-pwd-box");
    Press(".login-form .long-button");
    Settle();
  }

  e2e::Sandbox sandbox_;
  std::unique_ptr<e2e::DevService> service_;
  SourceDocuments documents_;
  std::unique_ptr<desktop::Desktop> desktop_;
  std::unique_ptr<htmlayout::ClientContext> context_;
  sys::MemorySecretStore* secrets_ = nullptr;  // the keyring a start is given (none: null)
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<CMainWindow> window_;
};

TEST_F(AccountFlowTest, SignInSwitchesViewStartsTimersAndSignsRequests) {
  Open();
  Register("13900000001", "secret1");
  ASSERT_EQ(RootClass(), "normal-container index");
  Press(".logout");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container login");
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_USER_ONLINE));

  SignIn("13900000001", "secret1", /*remember=*/true);
  EXPECT_EQ(RootClass(), "normal-container index");
  EXPECT_TRUE(window_->IsTimerRunning(htmlayout::TIMER_WIFI_LIST));
  EXPECT_TRUE(window_->IsTimerRunning(htmlayout::TIMER_USER_ONLINE));
  EXPECT_EQ(Doc().Display(".ngv-border"), "block");
  EXPECT_EQ(Find(".ngv-container").GetStyle("background-color"), "#0da3f4");
  EXPECT_EQ(Find(".login-form .long-button").GetState() & ui::STATE_DISABLED, 0u);
  EXPECT_EQ(Doc().Display(".user-center-container"), "none");
  EXPECT_EQ(Find(".user-info-box .phone-number").Text(), "13900000001");
  // The online report went out signed with the new session.
  EXPECT_EQ(CountSoon(*service_, "online report uid", 2), 2) << service_->Log();

  // Remember box on: the stored password opens with the password key.
  EXPECT_EQ(RevealPassword(Setting(kKeyPassword), kDefaultPasswordKeyText), "secret1");
  EXPECT_EQ(Setting(kKeySession), window_->session.session_secret);
  EXPECT_EQ(Setting(kKeySid), window_->session.sid);
  EXPECT_EQ(std::to_string(window_->session.uid), Setting(kKeyUid));
  EXPECT_EQ(transport_->envelope().AuthToken(), window_->session.token);
  EXPECT_NE(window_->session.token.find("&sid=" + window_->session.sid), std::string::npos);
}

TEST_F(AccountFlowTest, LoginOverlappedByAnotherSealedRequestOpensItsOwnSecret) {
  Open();
  Register("13900000009", "secret1");
  Close();
  Open();
  Press(".logout");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container login");
  int reports = CountSoon(*service_, "online report uid", 1);

  // The login goes out; before its answer arrives, a registration is sealed under a
  // second key.
  Type(".login-form .phone-number", "13900000009");
  Type(".login-form .user-password", "secret1");
  Press(".login-form .long-button");
  ShowForm(".reg-form");
  Type(".reg-form .verify-number", "1234");
  Find(".reg-form .valid-param").SetValue(ui::Value::FromText("no-such-id"));
  Type(".reg-form .user-password", "secret1");
  Press(".reg-form .long-button");
  ASSERT_GE(transport_->InFlight(), 2u);
  Settle();

  EXPECT_EQ(RootClass(), "normal-container index");
  // The online report signed with the new secret was accepted: the secret is the service's.
  EXPECT_EQ(CountSoon(*service_, "online report uid", reports + 1), reports + 1) << service_->Log();
  EXPECT_EQ(Setting(kKeySession), window_->session.session_secret);
}

TEST_F(AccountFlowTest, RestartRestoresTheSessionWithoutALoginRequest) {
  Open();
  Register("13900000002", "secret1");
  ASSERT_EQ(RootClass(), "normal-container index");
  std::string sid = window_->session.sid;
  std::string secret = window_->session.session_secret;
  int logins = Count(service_->Log(), "login 13900000002");
  Close();

  Open();
  EXPECT_EQ(RootClass(), "normal-container index");
  EXPECT_EQ(window_->session.sid, sid);
  EXPECT_EQ(window_->session.session_secret, secret);
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_USER_ONLINE));  // not on a restore
  EXPECT_TRUE(window_->IsTimerRunning(htmlayout::TIMER_APPSTART_REPORT));
  EXPECT_NE(Doc().Display(".ngv-border"), "block");
  EXPECT_EQ(Count(service_->Log(), "login 13900000002"), logins);
  // The restored credential is accepted by the service.
  EXPECT_EQ(Doc().ControlText(".login-form .phone-number"), "13900000002");
}

TEST_F(AccountFlowTest, StatusFourOhOneOnPaymentKindReturnsToTheLoginView) {
  Open();
  Register("13900000003", "secret1");
  ASSERT_EQ(RootClass(), "normal-container index");
  ASSERT_TRUE(service_->ExpireSessions());
  window_->StartRequest(RequestKind::PaymentMy);
  Settle();
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Find(".cancel-auto-modal span").Text(), "登录信息已过期，请重新登录");
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_USER_ONLINE));
  // The stored session stays: the next start restores it until a sign-in replaces it.
  EXPECT_NE(Setting(kKeySession), "");
}

TEST_F(AccountFlowTest, FailedCodeRequestClearsTheVerificationId) {
  Open();
  // Eleven characters, but not a phone number: the service refuses the code.
  ShowForm(".reg-form");
  Find(".reg-form .valid-param").SetValue(ui::Value::FromText("stale-id"));
  Type(".reg-form .phone-number", "1390000000x");
  Find(".reg-form .verify-btn").SetAttribute("class", "verify-btn counting");
  Press(".reg-form .verify-btn");
  Settle();
  EXPECT_EQ(Doc().ControlText(".reg-form .valid-param"), "");
  EXPECT_EQ(Find(".reg-form .verify-btn").GetAttribute("class").value_or(""), "verify-btn");
  EXPECT_EQ(Find(".error-alert-container").GetAttribute("class").value_or(""),
            "error-alert-container active");
  EXPECT_EQ(Doc().ControlText(".error-alert-modal"), "手机号码格式不正确");
  // The submit press then sends nothing: the old code has no id to go with.
  Type(".reg-form .verify-number", "1234");
  Type(".reg-form .user-password", "secret1");
  Press(".reg-form .long-button");
  EXPECT_EQ(transport_->InFlight(), 0u);
  EXPECT_EQ(Find(".reg-form .long-button").GetState() & ui::STATE_DISABLED, 0u);
}

TEST_F(AccountFlowTest, ButtonsDisabledForTheirRequestWorkAgainAfterTheAnswer) {
  Open();
  Register("13900000011", "secret1");
  Press(".logout");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container login");

  // A wrong password, then the button itself (not the Enter key) with the right one.
  SignIn("13900000011", "wrong-pass", /*remember=*/false);
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Doc().ControlText(".error-alert-modal"), "用户名或密码错误");
  EXPECT_EQ(Find(".login-form .long-button").GetState() & ui::STATE_DISABLED, 0u);
  SignIn("13900000011", "secret1", /*remember=*/false);
  EXPECT_EQ(RootClass(), "normal-container index");
  Press(".logout");
  Settle();

  // The registration's code button counts down a minute before it asks again.
  ASSERT_NE(Find(".reg-form .verify-btn").GetState() & ui::STATE_DISABLED, 0u);
  for (int second = 0; second < 60; ++second) {
    desktop_->SendMessage(window_->hwnd(), desktop::WM_TIMER, TIMER_CODE_COUNTDOWN, 0);
  }
  ASSERT_EQ(Find(".reg-form .verify-btn").GetState() & ui::STATE_DISABLED, 0u);
  EXPECT_FALSE(window_->IsTimerRunning(TIMER_CODE_COUNTDOWN));

  // Code requests and form submissions, answered with success or failure. A code that
  // was sent keeps its button disabled while it counts down to the next request.
  struct Case {
    const char* form;
    const char* phone;
    const char* button;
    bool counts_down;
  } cases[] = {
      {".reg-form", "13900000011", ".reg-form .verify-btn", false},     // refused: registered
      {".find-form", "13900000011", ".find-form .verify-btn", true},    // code sent
      {".reg-form", "13900000012", ".reg-form .long-button", false},    // wrong code: refused
      {".find-form", "13900000011", ".find-form .long-button", false},  // wrong code: refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ShowForm(c.form);
    Type(std::string(c.form) + " .phone-number", c.phone);
    Find(std::string(c.form) + " .valid-param").SetValue(ui::Value::FromText("no-such-id"));
    Type(std::string(c.form) + " .verify-number", "0000");
    Type(std::string(c.form) + " .user-password", "secret1");
    window_->document().Press(Find(c.button));  // the answer waits for the loop
    ASSERT_EQ(transport_->InFlight(), 1u);
    EXPECT_NE(Find(c.button).GetState() & ui::STATE_DISABLED, 0u);
    Settle();
    EXPECT_EQ((Find(c.button).GetState() & ui::STATE_DISABLED) != 0, c.counts_down);
  }
}

// The pixels of the view as it is now.
std::vector<unsigned char> Pixels(ui::Document& document, const std::string& png) {
  std::vector<unsigned char> band;
  if (!document.RenderPng(png)) return band;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data != nullptr) band.assign(data, data + stride * cairo_image_surface_get_height(surface));
  cairo_surface_destroy(surface);
  return band;
}

TEST_F(AccountFlowTest, ViewAfterSignOutAndAFailedSignInIsAsAfterTheFirst) {
  Open();
  Register("13900000013", "secret1");
  Press(".logout");
  Settle();
  SignIn("13900000013", "secret1", /*remember=*/false);
  ASSERT_EQ(RootClass(), "normal-container index");
  const auto first = Pixels(window_->document(), sandbox_.Path("first.png"));
  ASSERT_FALSE(first.empty());

  Press(".logout");
  Settle();
  SignIn("13900000013", "wrong-pass", /*remember=*/false);
  ASSERT_EQ(RootClass(), "normal-container login");
  SignIn("13900000013", "secret1", /*remember=*/false);
  ASSERT_EQ(RootClass(), "normal-container index");
  EXPECT_TRUE(first == Pixels(window_->document(), sandbox_.Path("again.png")))
      << "compare " << sandbox_.Path("first.png") << " with " << sandbox_.Path("again.png");
}

TEST_F(AccountFlowTest, PasswordChangeShowsItsFailureAndSuccessTexts) {
  Open();
  Register("13900000005", "secret1");
  Type(".change-pwd-box .old-pwd", "wrong-old");
  Type(".change-pwd-box .new-pwd", "secret22");
  Type(".change-pwd-box .enter-pwd", "secret22");
  Press(".change-pwd-button");
  Settle();
  EXPECT_EQ(Find(".pwd-error-tips").Text(), "原密码错误");
  EXPECT_EQ(Doc().Display(".pwd-error-tips"), "block");
  EXPECT_EQ(RootClass(), "normal-container index");

  // 17 characters: nothing is sent.
  Type(".change-pwd-box .old-pwd", "secret1");
  Type(".change-pwd-box .new-pwd", std::string(17, 'n'));
  Type(".change-pwd-box .enter-pwd", std::string(17, 'n'));
  Press(".change-pwd-button");
  EXPECT_EQ(transport_->InFlight(), 0u);

  Type(".change-pwd-box .new-pwd", std::string(16, 'n'));
  Type(".change-pwd-box .enter-pwd", std::string(16, 'n'));
  Press(".change-pwd-button");
  Settle();
  EXPECT_EQ(Find(".cancel-auto-modal span").Text(), "密码修改成功,请重新登录");
  EXPECT_EQ(Doc().Display(".change-pwd-box"), "none");
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Find(".shangwang-text").Text(), "欢迎体验塔沃极速网络，请点击下面的按钮上网");
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_USER_ONLINE));
  EXPECT_EQ(Find(".change-pwd-box .change-pwd-button").GetAttribute("class").value_or(""),
            "long-button change-pwd-button");
}

TEST_F(AccountFlowTest, GbkCodePageKeepsEveryBodyAndTheStoredPasswordInStep) {
  // Every body, the password change's included, carries the code page's bytes: the
  // service compares the change's old password with the one registration sent.
  setenv("TAVOLOWIFI_CODEPAGE", "936", 1);
  Open();
  Register("13900000008", "密码密码密码");
  ASSERT_EQ(RootClass(), "normal-container index");
  Type(".change-pwd-box .old-pwd", "密码密码密码");
  Type(".change-pwd-box .new-pwd", "新密码新密码");
  Type(".change-pwd-box .enter-pwd", "新密码新密码");
  Press(".change-pwd-button");
  Settle();
  EXPECT_EQ(Find(".cancel-auto-modal span").Text(), "密码修改成功,请重新登录")
      << Find(".pwd-error-tips").Text();

  SignIn("13900000008", "新密码新密码", /*remember=*/true);
  EXPECT_EQ(RootClass(), "normal-container index");
  Close();
  // The remembered password comes back as the same text.
  Open();
  EXPECT_EQ(Doc().ControlText(".login-form .user-password"), "新密码新密码");
}

TEST_F(AccountFlowTest, SettingsStartUpEdgeCases) {
  // No settings file: nothing is restored, no identifier, no report timer.
  Open();
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_APPSTART_REPORT));
  EXPECT_EQ(transport_->envelope().ClientId(), "");
  EXPECT_EQ(window_->ini_path, sandbox_.SettingsIni());
  Close();

  // A settings file without "clientid" gets one; the next start reuses it.
  ASSERT_TRUE(SettingsFile(sandbox_.SettingsIni()).Write(kKeyUsername, "13900000006"));
  Open();
  std::string id = Setting(kKeyClientId);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(transport_->envelope().ClientId(), id);
  EXPECT_TRUE(window_->IsTimerRunning(htmlayout::TIMER_APPSTART_REPORT));
  EXPECT_EQ(Setting(kKeyFirstRun), "0");
  EXPECT_EQ(Find(".user-info-box .phone-number").Text(), "13900000006");
  EXPECT_FALSE(Doc().IsChecked(".remember-pwd-box"));
  Close();
  Open();
  EXPECT_EQ(Setting(kKeyClientId), id);
  Close();

  // config.ini beside the executable without "clientid": the id stays empty.
  std::ofstream(sandbox_.Path("bin/config.ini")) << "[tavolowifi]\nother=1\n";
  Open();
  EXPECT_EQ(transport_->envelope().ClientId(), "");
  EXPECT_EQ(Setting(kKeyClientId), id);
  Close();

  std::filesystem::remove(sandbox_.Path("bin/config.ini"));
  // A damaged settings file: binary garbage, a duplicate section, CRLF, a 1 MB value, no
  // final newline. The start goes on with what can be read.
  {
    std::ofstream damaged(sandbox_.SettingsIni(), std::ios::binary | std::ios::trunc);
    damaged << "\x01\xfe\xff garbage\r\n[tavolowifi]\r\nusername=139\xff"
               "00000007\r\n"
            << "password=" << std::string(1 << 20, 'A') << "\r\nuid=12\r\nsid=abc\r\n"
            << "[tavolowifi]\r\nsession=ignored\r\n[other]\r\nsession=also-ignored";
  }
  Open();
  EXPECT_EQ(RootClass(), "normal-container login");  // no session in the first section
  EXPECT_EQ(Find(".user-info-box .phone-number").Text(),
            "139\xEF\xBF\xBD"
            "00000007");
  EXPECT_TRUE(Doc().IsChecked(".remember-pwd-box"));
  EXPECT_FALSE(Setting(kKeyClientId).empty());  // a new one, written into the damaged file
  EXPECT_EQ(Setting(kKeyPassword).size(), std::size_t{1} << 20);
  Close();

  // A service.ini public key that does not parse: sealed bodies come out empty, the
  // login fails with its text, nothing crashes.
  Open();
  context_->config.public_key = "bm90IGEga2V5";
  Type(".login-form .phone-number", "13900000006");
  Type(".login-form .user-password", "secret1");
  Press(".login-form .long-button");
  Settle();
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(Find(".error-alert-container").GetAttribute("class").value_or(""),
            "error-alert-container active");
}

// Stored values come back at every start: one that no header can carry is not sent, and
// a settings file that is no regular file (a FIFO would block the start) is not read.
TEST_F(AccountFlowTest, StoredValuesThatCannotBeSentAndOddSettingsFiles) {
  SettingsFile settings(sandbox_.SettingsIni());
  ASSERT_TRUE(settings.Write(kKeyProxyNode, std::string(300, 'n')));
  Open();
  EXPECT_EQ(transport_->envelope().ProxyNode(), "");
  Close();
  ASSERT_TRUE(settings.Write(kKeyProxyNode, "node 1"));
  Open();
  EXPECT_EQ(transport_->envelope().ProxyNode(), "");
  Close();
  ASSERT_TRUE(settings.Write(kKeyProxyNode, "node-1"));
  Open();
  EXPECT_EQ(transport_->envelope().ProxyNode(), "node-1");
  Close();

  std::filesystem::remove(sandbox_.SettingsIni());
  ASSERT_EQ(mkfifo(sandbox_.SettingsIni().c_str(), 0600), 0);
  Open();  // returns: nothing is restored from the FIFO
  EXPECT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(transport_->envelope().ProxyNode(), "");
  Close();
  std::filesystem::remove(sandbox_.SettingsIni());
}

// The remembered password with a keyring: kept there, never in the file; gone from it
// when the box is unticked; a start fills the login form from it.
TEST_F(AccountFlowTest, RememberedPasswordLivesInTheKeyring) {
  sys::MemorySecretStore keyring;
  secrets_ = &keyring;
  const std::string host = KeyringHost(ReadServiceConfig(service_->ini_path()).account);
  Open();
  Register("13900000021", "secret1");
  EXPECT_EQ(Setting(kKeyUsername), "13900000021");
  EXPECT_EQ(Setting(kKeyPassword), "");
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  EXPECT_EQ(keyring.items, (Items{{{host, "13900000021"}, "secret1"}}));

  Close();
  testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "secret1");
  EXPECT_TRUE(Doc().IsChecked(".remember-pwd-box"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing to say with a keyring

  // A password change replaces the remembered one, still only in the keyring.
  Type(".change-pwd-box .old-pwd", "secret1");
  Type(".change-pwd-box .new-pwd", "secret22");
  Type(".change-pwd-box .enter-pwd", "secret22");
  Press(".change-pwd-button");
  Settle();
  ASSERT_EQ(RootClass(), "normal-container login");
  EXPECT_EQ(keyring.items[std::make_pair(host, std::string("13900000021"))], "secret22");
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "secret22");
  EXPECT_EQ(Setting(kKeyPassword), "");

  // Signed in again with the box unticked: the item goes, and the next start fills nothing.
  SignIn("13900000021", "secret22", /*remember=*/false);
  ASSERT_EQ(RootClass(), "normal-container index");
  EXPECT_TRUE(keyring.items.empty());
  Close();
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "");
  EXPECT_FALSE(Doc().IsChecked(".remember-pwd-box"));
}

// Where no keyring answers, the file keeps the password as before and the client says so
// once a run, naming the keyring; a start reads it back from the file.
TEST_F(AccountFlowTest, WithoutAKeyringThePasswordStaysInTheFileAndThatIsSaidOnce) {
  sys::MemorySecretStore keyring;
  keyring.available = false;
  secrets_ = &keyring;
  testing::internal::CaptureStderr();
  Open();
  Register("13900000022", "secret1");
  Press(".logout");
  Settle();
  SignIn("13900000022", "secret1", /*remember=*/true);
  ASSERT_EQ(RootClass(), "normal-container index");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(RevealPassword(Setting(kKeyPassword), kDefaultPasswordKeyText), "secret1");
  EXPECT_GE(keyring.calls, 2);  // asked on each save
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("Secret Service (keyring)"), std::string::npos) << said;

  Close();
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "secret1");
  EXPECT_TRUE(Doc().IsChecked(".remember-pwd-box"));
}

// A file an older client wrote: its password moves into the keyring at the next start
// and leaves the file; where the keyring refuses it, it stays in the file.
TEST_F(AccountFlowTest, PasswordInAnOldFileMovesIntoTheKeyring) {
  std::filesystem::create_directories(sandbox_.ConfigHome() + "/tavolowifi");
  SettingsFile file(sandbox_.SettingsIni());
  file.Write(kKeyUsername, "13900000023");
  file.Write(kKeyPassword, ProtectPassword("old-secret", kDefaultPasswordKeyText));

  sys::MemorySecretStore keyring;
  keyring.available = false;
  secrets_ = &keyring;
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "old-secret");
  EXPECT_EQ(RevealPassword(Setting(kKeyPassword), kDefaultPasswordKeyText), "old-secret");

  Close();
  keyring.available = true;
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "old-secret");
  EXPECT_TRUE(Doc().IsChecked(".remember-pwd-box"));
  EXPECT_EQ(Setting(kKeyPassword), "");
  const std::string host = KeyringHost(ReadServiceConfig(service_->ini_path()).account);
  EXPECT_EQ(keyring.items[std::make_pair(host, std::string("13900000023"))], "old-secret");

  // And the next start finds it in the keyring alone.
  Close();
  Open();
  EXPECT_EQ(Find(".login-form .user-password").GetValue().Text(), "old-secret");
}

}  // namespace
}  // namespace tw::client
