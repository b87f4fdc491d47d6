// The client against a hostile service (devservice --hostile): every kind of broken,
// oversized, slow or malicious answer on the sign-in request. For each: the client stays
// alive and its user-interface thread keeps answering within a second while the answer
// is on its way, no sanitizer reports anything, and the document ends in the failure
// state of the sign-in with the exact text the answer calls for.
#include <gtest/gtest.h>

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
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

}  // namespace
}  // namespace tw::e2e
