// The client against a hostile service (devservice --hostile): every kind of broken,
// oversized, slow or malicious answer on the sign-in request. For each: the client stays
// alive and its user-interface thread keeps answering within a second while the answer
// is on its way, no sanitizer reports anything, and the document ends in the failure
// state of the sign-in with the exact text the answer calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

// The sign-in's own text for a failure without an answer.
constexpr const char* kLoginFailed = "登录失败,请重试";

struct HostileCase {
  const char* name;
  const char* alert;  // the error alert's text afterwards
};

// A body that is no JSON, like a transport failure (status 500, over 1 MiB, cut or
// stalled bodies, redirect loops, a header beyond curl's limit), gives no answer: the
// sign-in's own text. JSON without a usable "status" reads as 0 and shows its "message".
const HostileCase kCases[] = {
    {"invalid_json", kLoginFailed},
    {"text_numbers", "服务器繁忙"},  // "status": "500" is not a number: read as 0
    {"arrays_for_objects", "数组"},
    {"nulls", ""},
    {"huge_numbers", "大数"},
    {"negative", "负数"},
    {"nan_text", "NaN"},
    {"missing_members", ""},
    {"empty", kLoginFailed},
    {"mib", "大"},  // exactly 1 MiB is read whole
    {"mib_plus_one", kLoginFailed},
    {"nested_64", "深"},
    {"stall_30s", kLoginFailed},
    {"reset", kLoginFailed},
    {"redirect_loop", kLoginFailed},
    {"http_500", kLoginFailed},
    {"status_401", "登录信息已过期"},  // the session-expiry rule is not for the sign-in
    {"header_100k", kLoginFailed},
    // Stray lead bytes become "?" as the answer is decoded; the rest stays.
    {"bad_utf8", "?坏?"},
    // GBK bytes read as UTF-8: continuation bytes in lead position become "?", the lead
    // bytes 0xCE, 0xC6 and 0xED take the next one or two bytes unchecked.
    {"gbk", "??\u03b1\u01b7?\ud3b3"},
    // Markup in a text is shown as text: nothing of it becomes elements.
    {"markup", "<script>alert(1)</script><b onclick=\"x()\">粗</b><img src=x onerror=y>"},
};

// Status 200 with the real answer's members mistyped (devservice keeps "status" and gives
// every other member a value of the wrong type).
const char* const kTypedCases[] = {"typed_text", "typed_array", "typed_null",
                                   "typed_huge", "typed_nan",   "typed_negative"};

// The cases for each answer kind. The transport turns every answer that is no usable
// JSON (broken, empty, cut, too big, redirected, refused, a header beyond the limit) into
// the same null before any feature sees it, and "status" and "message" are read by one
// accessor for every kind: the sign-in goes through all of those. Each kind then meets
// what its own handler reads: no answer at all, the message as markup, a null message,
// deep nesting, 401, and its real answer with every member mistyped.
const std::vector<std::string> kHandlerCases = {
    "http_500",    "markup",     "nulls",      "nested_64", "status_401",    "typed_text",
    "typed_array", "typed_null", "typed_huge", "typed_nan", "typed_negative"};
// Probe answers are no JSON: only the HTTP status and the redirect's address count.
const std::vector<std::string> kProbeCases = {"http_500",    "redirect_loop", "reset",
                                              "header_100k", "empty",         "markup"};
// Answers nobody reads: a few of every sort, to show nothing happens.
const std::vector<std::string> kIgnoredCases = {"http_500",  "invalid_json", "mib",
                                                "nested_64", "markup",       "typed_null"};

// The service's "message" the client shows for a case; nullopt when the case gives no
// answer at all (the feature's own text) or a status-200 answer.
std::optional<std::string> MessageOf(const std::string& name) {
  for (const HostileCase& c : kCases) {
    if (name == c.name && std::string(c.alert) != kLoginFailed) return c.alert;
  }
  return std::nullopt;
}
bool IsTyped(const std::string& name) { return name.rfind("typed_", 0) == 0; }

class HostileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_, {"--hostile"});
    ASSERT_NE(service_, nullptr) << ReadWholeFile(sandbox_.Path("devservice.log"));
    client_ = Client::Start(sandbox_, *service_);
    ASSERT_NE(client_, nullptr);
    for (int i = 0; i < 3; ++i) client_->Wait();
  }

  bool Hostile(const std::string& path, const std::string& name) {
    return service_
        ->Request("account", "POST", "/_control/hostile",
                  json{{"path", path}, {"case", name}}.dump())
        .has_value();
  }

  // The user-interface thread answers a query within a second, `times` times in a row.
  void ExpectResponsive(int times) {
    for (int i = 0; i < times; ++i) {
      json answer = client_->Command("query html", std::chrono::milliseconds(1000));
      ASSERT_EQ(answer.value("found", false), true) << "blocked: " << answer.dump();
      if (i + 1 < times) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<Client> client_;
};

TEST_F(HostileServiceTest, SignInSurvivesEveryBrokenAnswerWithItsFailureText) {
  client_->Value(".login-form .phone-number", "13800138000");
  client_->Value(".login-form .user-password", "secret1");
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Hostile("/v2/api/user/login", c.name));
    client_->Value(".error-alert-modal", "(none)");
    // Enter in the password field signs in, also while a failed attempt left the button
    // disabled.
    ASSERT_EQ(client_->Key(".login-form .user-password", 13).value("ok", false), true);
    ExpectResponsive(3);
    ASSERT_EQ(client_->Wait(45000).value("ok", false), true) << client_->Transcript();
    EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
    EXPECT_EQ(client_->Field(".error-alert-container", "class"), "error-alert-container active");
    EXPECT_EQ(client_->Field(".error-alert-modal", "value"), c.alert) << client_->Transcript();
    EXPECT_EQ(client_->Query("script").value("found", true), false);
    EXPECT_EQ(client_->Query("img[onerror]").value("found", true), false);
  }
  EXPECT_EQ(client_->Quit(), 0);
  const std::string stderr_text = client_->Stderr();
  for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
    EXPECT_EQ(stderr_text.find(report), std::string::npos) << stderr_text;
  }
}

// The account centre's three answers (balance, the user's services, the catalogue) all
// broken at once, for a signed-in user. A failure leaves "-" as the balance and the
// user signed in; "status" 401 ends the session instead (the session-expiry rule).
TEST_F(HostileServiceTest, AccountCentreSurvivesEveryBrokenAnswer) {
  client_->Press(".to-reg");
  client_->Value(".reg-form .phone-number", "13800138001");
  client_->Press(".reg-form .verify-btn");
  for (int i = 0; i < 3; ++i) client_->Wait();
  client_->Value(".reg-form .verify-number", service_->LastCode("13800138001"));
  client_->Value(".reg-form .user-password", "secret1");
  client_->Press(".reg-form .long-button");
  for (int i = 0; i < 3; ++i) client_->Wait();
  ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();

  constexpr const char* kBalance = ".nav-user-info-container .user-money span";
  for (const HostileCase& c : kCases) {
    if (std::string(c.name) == "status_401") continue;  // last: it signs the user out
    // The stall only repeats the transport's time-out the sign-in already shows.
    if (std::string(c.name) == "stall_30s") continue;
    SCOPED_TRACE(c.name);
    // A good answer first, so the failure has something to replace.
    ASSERT_TRUE(service_->Request("account", "DELETE", "/_control/hostile"));
    client_->Press(".member-center");
    for (int i = 0; i < 3; ++i) client_->Wait();
    ASSERT_EQ(client_->Field(kBalance, "text"), "0.0元") << client_->Transcript();
    for (const char* path :
         {"/v2/api/payment/my", "/api2/product/user/all", "/api2/product/upgrades"}) {
      ASSERT_TRUE(Hostile(path, c.name));
    }
    client_->Press(".member-center");
    ExpectResponsive(3);
    ASSERT_EQ(client_->Wait(45000).value("ok", false), true) << client_->Transcript();
    EXPECT_EQ(client_->Field(kBalance, "text"), "-");
    EXPECT_EQ(client_->Field("html", "class"), "normal-container index");
    EXPECT_EQ(client_->Query("script").value("found", true), false);
  }
  // Many answers at once: twenty refreshes in a row, 60 answers of 1 MiB each.
  for (const char* path :
       {"/v2/api/payment/my", "/api2/product/user/all", "/api2/product/upgrades"}) {
    ASSERT_TRUE(Hostile(path, "mib"));
  }
  for (int i = 0; i < 20; ++i) client_->Press(".member-center");
  ExpectResponsive(5);
  ASSERT_EQ(client_->Wait(45000).value("ok", false), true) << client_->Transcript();
  EXPECT_EQ(client_->Field(kBalance, "text"), "-");

  for (const char* path :
       {"/v2/api/payment/my", "/api2/product/user/all", "/api2/product/upgrades"}) {
    ASSERT_TRUE(Hostile(path, "status_401"));
  }
  client_->Press(".member-center");
  ASSERT_EQ(client_->Wait().value("ok", false), true);
  EXPECT_EQ(client_->Field("html", "class"), "normal-container login") << client_->Transcript();
  EXPECT_EQ(client_->Field(".cancel-auto-modal span", "text"), "登录信息已过期，请重新登录");

  EXPECT_EQ(client_->Quit(), 0);
  const std::string stderr_text = client_->Stderr();
  for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
    EXPECT_EQ(stderr_text.find(report), std::string::npos) << stderr_text;
  }
}

// ---- Every answer kind the client reads ------------------------------------------------

constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "secret1";
constexpr const char* kPanelText = ".shangwang-text";
constexpr const char* kDialogText = ".cancel-auto-modal span";
constexpr const char* kAlert = ".error-alert-modal";
constexpr const char* kAutoBuy = ".user-info-box .auto-buy";
constexpr std::uint32_t kChecked = 0x40;
constexpr std::uint32_t kDisabled = 0x80;

class HostileMatrixTest : public HostileServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    const std::string seed = sandbox_.Path("seed.json");
    std::ofstream(seed) << json{
        {"accounts", {{{"phone", kPhone}, {"password", kPassword}, {"balance", "100000.00"}}}},
        {"probe",
         {{"mode",
           "gateway"}}}}.dump();
    service_ = DevService::Start(sandbox_, {"--hostile", "--seed", seed});
    ASSERT_NE(service_, nullptr) << ReadWholeFile(sandbox_.Path("devservice.log"));
    client_ = Client::Start(sandbox_, *service_);
    ASSERT_NE(client_, nullptr);
    Settle();
    SignIn();
    ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();
  }

  // Until nothing is in flight, also after what the last turn of the loop started.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      if (client_->Wait().value("in_flight", 1) == 0) return;
    }
  }
  bool Control(const std::string& method, const std::string& path, std::string body = {}) {
    return service_->Request("account", method, path, body).has_value();
  }
  void SignIn() {
    client_->Value(".login-form .phone-number", kPhone);
    client_->Value(".login-form .user-password", kPassword);
    client_->Key(".login-form .user-password", 13);
    Settle();
  }
  void EnsureSignedIn() {
    HideDialogs();
    if (client_->Field("html", "class") != "normal-container index") SignIn();
  }
  // Clears what an earlier case left shown, so each case's outcome is its own.
  void HideDialogs() {
    client_->Value(kAlert, "(none)");
    client_->Command("value \".cancel-auto-modal span\" (none)");
  }
  // The go-online panel from the start: not admitted by the gateway, button ready.
  void OfflineAndReady() {
    EnsureSignedIn();
    ASSERT_TRUE(Control("POST", "/_control/network/drop"));
    client_->Timer(1);  // the periodic probe sees the drop and resets the panel
    Settle();
  }
  void Online() {
    OfflineAndReady();
    client_->Press(".btn-shangwang");
    Settle();
    ASSERT_EQ(client_->Field(".btn-shangwang", "class"), "btn-shangwang success")
        << client_->Transcript();
  }
  // The signed-in user's id, as the client stored it.
  std::string Uid() {
    const std::string ini = ReadWholeFile(sandbox_.SettingsIni());
    const std::size_t at = ini.find("\nuid=");
    if (at == std::string::npos) return "";
    return ini.substr(at + 5, ini.find('\n', at + 5) - at - 5);
  }
  std::string Text(const std::string& selector) { return client_->Field(selector, "text"); }
  std::string Value(const std::string& selector) { return client_->Field(selector, "value"); }
  std::string Display(const std::string& selector) { return client_->Style(selector, "display"); }

  // After a status-401 answer on kinds 7 to 18: the session-expiry rule.
  void ExpectSessionExpired() {
    EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
    EXPECT_EQ(Text(kDialogText), "登录信息已过期，请重新登录");
  }
  // The go-online panel ended in one of its two resting states, never in the middle.
  void ExpectPanelSettled() {
    const std::string button = client_->Field(".btn-shangwang", "class");
    if (button == "btn-shangwang success") {
      EXPECT_EQ(Text(kPanelText), "上网成功!塔沃带你畅游网络世界");
    } else {
      EXPECT_EQ(button, "btn-shangwang");
      EXPECT_EQ(client_->State(".btn-shangwang") & kDisabled, 0u);
    }
  }
  // A go-online step failed: the panel is ready again and the dialog tells why.
  void ExpectGoOnlineFailed(const std::string& name) {
    EXPECT_EQ(client_->Field(".btn-shangwang", "class"), "btn-shangwang");
    EXPECT_EQ(client_->State(".btn-shangwang") & kDisabled, 0u);
    EXPECT_EQ(Text(kDialogText), MessageOf(name).value_or("上网失败,请重试"));
    EXPECT_EQ(Display(".cancel-auto-modal"), "block");
  }

  struct Row {
    const char* kind;
    std::vector<std::string> paths;  // made hostile after `prepare`
    std::function<void()> prepare;   // good answers: the state the trigger needs
    std::function<void()> trigger;
    std::function<void(const std::string& name)> check;
    bool session_rule = false;                     // kinds 7 to 18: a 401 ends the session
    std::function<void()> after_expiry = nullptr;  // more to check after that
    const std::vector<std::string>* cases = &kHandlerCases;
  };

  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      for (const std::string& name : *row.cases) {
        SCOPED_TRACE(std::string(row.kind) + " / " + name);
        ASSERT_TRUE(Control("DELETE", "/_control/hostile"));
        if (row.prepare) row.prepare();
        HideDialogs();
        for (const std::string& path : row.paths) ASSERT_TRUE(Hostile(path, name));
        row.trigger();
        // Slow and huge answers are still on their way: the window answers meanwhile.
        ExpectResponsive(name == "mib" || name == "reset" ? 3 : 1);
        const json waited = client_->Wait(45000);
        ASSERT_EQ(waited.value("ok", false), true) << client_->Transcript();
        if (waited.value("in_flight", 1) != 0) Settle();
        if (row.session_rule && name == "status_401") {
          ExpectSessionExpired();
          if (row.after_expiry) row.after_expiry();
        } else {
          row.check(name);
        }
        if (name == "markup") {
          EXPECT_EQ(client_->Query("script").value("found", true), false);
          EXPECT_EQ(client_->Query("img[onerror]").value("found", true), false);
        }
        if (HasFailure()) {
          ADD_FAILURE() << client_->Transcript();
          return;
        }
      }
    }
    ASSERT_TRUE(Control("DELETE", "/_control/hostile"));
  }

  void ExpectCleanExit() {
    EXPECT_EQ(client_->Quit(), 0);
    const std::string stderr_text = client_->Stderr();
    for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
      EXPECT_EQ(stderr_text.find(report), std::string::npos) << stderr_text;
    }
  }
};

// Codes, registration, reset and the password change: each shows the service's message or
// its own text, and leaves its button ready for another try.
TEST_F(HostileMatrixTest, AccountFormsShowTheirFailureText) {
  // A new number for registration, the registered one for recovery: the real answer is a
  // code sent, which the typed cases mistype.
  auto code_row = [this](const char* kind, const char* form, const char* phone) {
    const std::string f = form;
    const std::string p = phone;
    return Row{kind,
               {"/v2/api/user/valid"},
               [this, f, p] {
                 client_->Value(f + " .phone-number", p);
                 client_->Value(f + " .valid-param", "stale");
               },
               [this, f] { client_->Press(f + " .verify-btn"); },
               [this, f](const std::string& name) {
                 if (IsTyped(name)) {
                   // A code was sent: whatever the id reads as, no failure is shown, and
                   // the button counts its minute down before it asks again.
                   EXPECT_EQ(Value(kAlert), "(none)");
                   EXPECT_NE(client_->State(f + " .verify-btn") & kDisabled, 0u);
                   for (int second = 0; second < 60; ++second) client_->Timer(0x7C02);
                   EXPECT_EQ(client_->State(f + " .verify-btn") & kDisabled, 0u);
                   return;
                 }
                 EXPECT_EQ(client_->State(f + " .verify-btn") & kDisabled, 0u);
                 EXPECT_EQ(Value(kAlert), MessageOf(name).value_or("验证码获取失败,请重试"));
                 EXPECT_EQ(Value(f + " .valid-param"), "");
               }};
  };
  auto submit_row = [this](const char* kind, const char* form, const char* path, const char* failed,
                           bool session_rule) {
    const std::string f = form;
    const std::string failed_text = failed;
    return Row{kind,
               {path},
               [this, f] {
                 client_->Value(f + " .phone-number", "13900000002");
                 client_->Value(f + " .verify-number", "0000");
                 client_->Value(f + " .valid-param", "no-such-id");
                 client_->Value(f + " .user-password", kPassword);
               },
               [this, f] { client_->Press(f + " .long-button"); },
               [this, f, failed_text](const std::string& name) {
                 EXPECT_EQ(client_->State(f + " .long-button") & kDisabled, 0u);
                 // The typed cases mistype the real answer, a refusal of the wrong code.
                 if (IsTyped(name)) {
                   EXPECT_NE(Value(kAlert), "(none)");
                   return;
                 }
                 EXPECT_EQ(Value(kAlert), MessageOf(name).value_or(failed_text));
               },
               session_rule,
               // The button works again for the next try.
               [this, f] { EXPECT_EQ(client_->State(f + " .long-button") & kDisabled, 0u); }};
  };
  Row passwd{"UserPasswd (15)",
             {"/v2/api/user/passwd"},
             [this] {
               EnsureSignedIn();
               client_->Value(".pwd-error-tips", "(none)");
               client_->Value(".change-pwd-box .old-pwd", "wrong-old");
               client_->Value(".change-pwd-box .new-pwd", "secret2");
               client_->Value(".change-pwd-box .enter-pwd", "secret2");
             },
             [this] { client_->Press(".change-pwd-button"); },
             [this](const std::string& name) {
               EXPECT_EQ(client_->Field("html", "class"), "normal-container index");
               EXPECT_EQ(Display(".pwd-error-tips"), "block");
               if (!IsTyped(name)) {
                 EXPECT_EQ(Text(".pwd-error-tips"),
                           MessageOf(name).value_or("修改密码失败，请重试"));
               }
             },
             true};
  // The sign-in meets every case in its own test; here its real grant arrives mistyped.
  Row login{"UserLogin (6)",
            {"/v2/api/user/login"},
            [this] {
              if (client_->Field("html", "class") != "normal-container login") {
                client_->Press(".logout");
                Settle();
              }
              client_->Value(".login-form .phone-number", kPhone);
              client_->Value(".login-form .user-password", kPassword);
            },
            [this] { client_->Key(".login-form .user-password", 13); },
            [this](const std::string& name) {
              ASSERT_TRUE(IsTyped(name));
              // A negative uid names nobody: refused like any other unusable identity.
              EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
              EXPECT_EQ(Value(kAlert), "登录失败,请重试");
            }};
  static const std::vector<std::string> kTyped(std::begin(kTypedCases), std::end(kTypedCases));
  login.cases = &kTyped;
  RunRows(
      {login, code_row("ValidRegister (2)", ".reg-form", "13900000001"),
       code_row("ValidFind (4)", ".find-form", kPhone),
       submit_row("MobileSignup (3)", ".reg-form", "/v2/api/user/mobile_signup", "注册失败,请重试",
                  false),
       submit_row("UserReset (7)", ".find-form", "/v2/api/user/reset", "重置密码失败,请重试", true),
       passwd});
  ExpectCleanExit();
}

// The go-online chain (status, probe, start, gateway login), the periodic probe, the probe
// after sign-in, the stop with its gateway logout and the reports: each step's failure
// ends the attempt with the panel ready again, never stuck "going online".
TEST_F(HostileMatrixTest, GoOnlineChainEndsEveryAttempt) {
  auto press = [this] { client_->Press(".btn-shangwang"); };
  // A mistyped 200 lets the chain go on to its end; every other broken answer ends the
  // attempt with the go-online failure.
  auto settled_or_failed = [this](const std::string& name) {
    if (IsTyped(name)) return ExpectPanelSettled();
    ExpectGoOnlineFailed(name);
  };
  std::vector<Row> rows;
  rows.push_back({"NetworkStatus (8)",
                  {"/api/client/networkstatus"},
                  [this] { OfflineAndReady(); },
                  press,
                  // A 200 with mistyped members reads as "no limit": the chain goes on.
                  settled_or_failed,
                  true});
  rows.push_back({"ProbeGoOnline (5)",
                  {"/"},
                  [this] { OfflineAndReady(); },
                  press,
                  // A probe answered 200 (whatever its body) means the internet is there.
                  [this](const std::string&) { ExpectPanelSettled(); }});
  rows.back().cases = &kProbeCases;
  rows.push_back({"StartNetwork (10)",
                  {"/api/client/startnetwork"},
                  [this] { OfflineAndReady(); },
                  press,
                  settled_or_failed,
                  true});
  rows.push_back({"NetworkLoginUrl (11)",
                  {"/wifidog/auth", "/login"},
                  [this] { OfflineAndReady(); },
                  press,
                  settled_or_failed,
                  true});
  rows.push_back({"ProbePeriodic (19)",
                  {"/"},
                  [this] { Online(); },
                  [this] { client_->Timer(1); },
                  [this](const std::string&) { ExpectPanelSettled(); }});
  rows.back().cases = &kProbeCases;
  rows.push_back({"ProbeAfterLogin (23)",
                  {"/"},
                  [this] {
                    Online();
                    client_->Press(".logout");
                    Settle();
                  },
                  [this] { SignIn(); },
                  [this](const std::string&) {
                    EXPECT_EQ(client_->Field("html", "class"), "normal-container index");
                    ExpectPanelSettled();
                  }});
  rows.back().cases = &kProbeCases;
  rows.push_back({"StopNetwork (21)",
                  {"/api/client/stopnetwork"},
                  [this] { Online(); },
                  [this] { client_->Press(".logout"); },
                  [this](const std::string&) {
                    EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
                  }});
  rows.push_back({"StopNetworkUrl (22)",
                  {"/wifidog/logout"},
                  [this] { Online(); },
                  [this] { client_->Press(".logout"); },
                  [this](const std::string&) {
                    EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
                  }});
  rows.back().cases = &kIgnoredCases;
  rows.push_back({"Report (20)",
                  {"/v2/api/user/online"},
                  [this] { EnsureSignedIn(); },
                  [this] { client_->Timer(2); },
                  // Nobody reads the answer: the view stays as it was.
                  [this](const std::string&) {
                    EXPECT_EQ(client_->Field("html", "class"), "normal-container index");
                    EXPECT_EQ(Value(kAlert), "(none)");
                  }});
  rows.back().cases = &kIgnoredCases;
  RunRows(rows);
  ExpectCleanExit();
}

// Ordering, paying, topping up and switching auto-renew: a failure says so where the
// feature shows it and changes nothing else.
TEST_F(HostileMatrixTest, PurchasesFailWithoutChangingTheAccount) {
  constexpr const char* kCard = ".user-recharge-box input";
  int cards = 0;
  auto open_centre = [this] {
    EnsureSignedIn();
    client_->Press(".nav-user-btn");  // nothing pending from an earlier order
    client_->Press(".member-center");
    Settle();
  };
  std::vector<Row> rows;
  rows.push_back({"OrderService (9)",
                  {"/api2/product/order/service"},
                  open_centre,
                  [this] { client_->Press(".package-btn"); },
                  [this](const std::string& name) {
                    if (IsTyped(name)) {
                      EXPECT_EQ(Display(".message-alert-modal"), "block");
                      return;
                    }
                    EXPECT_EQ(Display(".message-alert-modal"), "none");
                    EXPECT_EQ(Text(kDialogText), MessageOf(name).value_or("开通失败，请重试"));
                  },
                  true});
  rows.push_back({"PaymentPay (17)",
                  {"/v2/api/payment/pay"},
                  [this, open_centre] {
                    open_centre();
                    client_->Press(".package-btn");
                    Settle();
                  },
                  [this] { client_->Press(".order-btn"); },
                  [this](const std::string& name) {
                    // Success only for a status 200; a failure without the balance code
                    // leaves the order dialog as it was.
                    if (IsTyped(name)) {
                      EXPECT_EQ(Text(kDialogText), "套餐开通成功");
                    } else {
                      EXPECT_EQ(Text(kDialogText), "(none)");
                    }
                  },
                  true});
  rows.push_back({"PaymentDeposit (14)",
                  {"/v2/api/payment/deposit"},
                  [this, open_centre, &cards] {
                    open_centre();
                    const std::string number = "88880000000" + std::to_string(100 + ++cards);
                    ASSERT_TRUE(
                        Control("POST", "/control/billing/card?number=" + number + "&worth=10.00"));
                    client_->Value(kCard, number);
                    client_->Value(".recharge-tips", "(none)");
                  },
                  [this] { client_->Press(".recharge-btn"); },
                  [this](const std::string& name) {
                    if (IsTyped(name)) {
                      EXPECT_EQ(Text(".message-alert-modal h2"), "充值成功！");
                      return;
                    }
                    EXPECT_EQ(Text(".recharge-tips"), MessageOf(name).value_or("充值失败，请重试"));
                    EXPECT_EQ(Value(kCard), "");
                  },
                  true});
  rows.push_back({"ServiceChange (18)",
                  {"/api2/product/user/service/change"},
                  [this, open_centre] {
                    EnsureSignedIn();
                    ASSERT_TRUE(Control("POST", "/control/billing/service?uid=" + Uid() +
                                                    "&service_id=2&end=4102444800&auto_pay=true"));
                    open_centre();
                    ASSERT_NE(client_->State(kAutoBuy) & kChecked, 0u) << client_->Transcript();
                  },
                  [this] { client_->Press(".cancel-auto-buy"); },
                  [this](const std::string& name) {
                    // The control flips on a status 200 only.
                    EXPECT_EQ((client_->State(kAutoBuy) & kChecked) == 0, IsTyped(name));
                  },
                  true});
  RunRows(rows);
  ExpectCleanExit();
}

// The account centre's three answers one at a time, and the contact window's.
TEST_F(HostileMatrixTest, AccountCentreAndContactDataKeepTheirPlaceholders) {
  constexpr const char* kBalance = ".nav-user-info-container .user-money span";
  auto open_centre = [this] {
    EnsureSignedIn();
    client_->Press(".member-center");
  };
  std::vector<Row> rows;
  rows.push_back({"PaymentMy (12)",
                  {"/v2/api/payment/my"},
                  [this] { EnsureSignedIn(); },
                  open_centre,
                  [this, kBalance](const std::string& name) {
                    const std::string balance = Text(kBalance);
                    // A status 200 shows whatever number the balance reads as.
                    if (IsTyped(name)) {
                      EXPECT_NE(balance.find("元"), std::string::npos) << balance;
                    } else {
                      EXPECT_EQ(balance, "-");
                    }
                  },
                  true});
  rows.push_back({"ProductUserAll (16)",
                  {"/api2/product/user/all"},
                  [this] { EnsureSignedIn(); },
                  open_centre,
                  [this](const std::string& name) {
                    // The placeholder stays on a failure; a mistyped list has no current
                    // membership in it.
                    std::string level = Text(".vip-level");
                    std::erase_if(level, [](char c) { return c == '\t' || c == '\n'; });
                    EXPECT_EQ(level, IsTyped(name) ? "等级:您还不是会员" : "等级 :-");
                  },
                  true});
  rows.push_back({"ProductUpgrades (13)",
                  {"/api2/product/upgrades"},
                  [this] { EnsureSignedIn(); },
                  open_centre,
                  [this](const std::string& name) {
                    EXPECT_EQ(
                        client_->Field(".user-center-container", "class"),
                        IsTyped(name) ? "user-center-container" : "user-center-container failed");
                  },
                  true});
  // The contact window keeps what an earlier answer told (the texts live for the run).
  json contact;
  json good;
  rows.push_back({"ProxyNodeInfo (24)",
                  {"/api/client/proxynodeinfo"},
                  [this, &good] {
                    if (good.is_null())
                      good = client_->Command("popup contact").value("texts", json());
                    ASSERT_EQ(good.value("qq", ""), "800000000");
                  },
                  [this, &contact] { contact = client_->Command("popup contact"); },
                  [&contact, &good](const std::string& name) {
                    ASSERT_EQ(contact.value("window", ""), "qdlContactUs") << contact.dump();
                    // Markup in a text stays text.
                    EXPECT_EQ(contact.value("html", "").find("<i>"), std::string::npos);
                    if (name == "http_500") {
                      EXPECT_EQ(contact["texts"], good);
                    }
                    good = json();  // the next case starts from a good answer again
                  }});
  RunRows(rows);
  ExpectCleanExit();
}

// The configuration chain runs once, at start: a fresh client for each case. A broken
// answer on either request stores no proxy node; one the chain accepts is a value a
// header can carry.
TEST_F(HostileServiceTest, ConfigurationChainStoresNoBrokenProxyNode) {
  ASSERT_EQ(client_->Quit(), 0);
  struct Kind {
    const char* path;
    std::vector<std::string> cases;  // a client start each: the few that differ
    // The proxy node stored after a case ("" for none), by case.
    std::map<std::string, std::string> stored;
  };
  const Kind kinds[] = {
      // The node server's address unusable (a port of text, null or 1e308 reads as none):
      // the second request goes nowhere useful.
      {"/api/network/get_cfgserver",
       {"http_500", "nested_64", "typed_text", "typed_null", "typed_huge"},
       {}},
      // Texts stay texts in the typed cases; "NaN" is a text like any node name.
      {"/api/network/get_node_cfg",
       {"http_500", "markup", "typed_text", "typed_null", "typed_nan", "typed_array"},
       {{"typed_text", "node-dev-01"}, {"typed_array", "node-dev-01"}, {"typed_nan", "NaN"}}},
  };
  int run = 0;
  for (const Kind& kind : kinds) {
    for (const std::string& name : kind.cases) {
      SCOPED_TRACE(std::string(kind.path) + " / " + name);
      ASSERT_TRUE(service_->Request("account", "DELETE", "/_control/hostile"));
      ASSERT_TRUE(Hostile(kind.path, name));
      std::filesystem::remove(sandbox_.SettingsIni());
      client_ = Client::Start(sandbox_, *service_, {}, "config" + std::to_string(++run));
      ASSERT_NE(client_, nullptr);
      // The first answer waits for the start-up; the next must come within a second.
      ASSERT_EQ(client_->Query("html").value("found", false), true) << client_->Transcript();
      ExpectResponsive(1);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(client_->Wait().value("ok", false), true);
      const std::string ini = ReadWholeFile(sandbox_.SettingsIni());
      auto it = kind.stored.find(name);
      if (it == kind.stored.end()) {
        EXPECT_EQ(ini.find("proxynode="), std::string::npos) << ini;
      } else {
        EXPECT_NE(ini.find("proxynode=" + it->second + "\n"), std::string::npos) << ini;
      }
      EXPECT_EQ(client_->Field("html", "class"), "normal-container login");
      EXPECT_EQ(client_->Quit(), 0);
      const std::string stderr_text = client_->Stderr();
      for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
        ASSERT_EQ(stderr_text.find(report), std::string::npos) << stderr_text;
      }
    }
  }
}

}  // namespace
}  // namespace tw::e2e
