// The local service's account API spoken to directly, as the client's crypto speaks it:
// sealed bodies, the login secret under the request's key, signed credentials, 401s.
#include <gtest/gtest.h>

#include "client/core/crypto.h"
#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

// The tests talk to the service's "account" endpoint directly. The helpers build requests the way
// the client does, so a test can also send bodies and credentials the client would never produce.
class DevServiceAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << ReadWholeFile(sandbox_.Path("devservice.log"));
    // Every sealed body below is encrypted to this public key, so the fixture stops here if the
    // service reports none.
    public_key_ = service_->Setting("public_key");
    ASSERT_FALSE(public_key_.empty());
  }

  // Post and Get add "Authorization: APIV3 <credential>" only when a credential is given, so an
  // empty string sends no header at all. A request that gets no answer becomes a null json, and
  // its ["status"] then matches no expected code.
  json Post(const std::string& path, const std::string& body,
            const std::string& authorization = "") {
    std::vector<std::string> headers;
    if (!authorization.empty()) headers.push_back("Authorization: APIV3 " + authorization);
    return service_->Request("account", "POST", path, body, headers).value_or(json());
  }
  json Get(const std::string& path, const std::string& authorization = "") {
    std::vector<std::string> headers;
    if (!authorization.empty()) headers.push_back("Authorization: APIV3 " + authorization);
    return service_->Request("account", "GET", path, std::nullopt, headers).value_or(json());
  }
  // The sealed body also carries the key for this one request. SignIn keeps that key to open the
  // session secret in the reply.
  client::SealedBody Seal(const std::string& plain) {
    return client::SealRequestBody(plain, public_key_);
  }

  // Sign-up takes two steps. First, type=1 asks for a code and returns an id for it. Then the
  // sealed sign-up body carries the password, that id and the code the service recorded for the
  // phone.
  void SignUp(const std::string& phone, const std::string& password) {
    json code = Post("/v2/api/user/valid", "mobile=" + phone + "&type=1");
    ASSERT_EQ(code["status"], 200) << code.dump();
    std::string id = code["data"]["id"];
    json done = Post("/v2/api/user/mobile_signup",
                     Seal("password=" + password + "&id=" + id +
                          "&code=" + service_->LastCode(phone) + "&app=varuvorode")
                         .body);
    ASSERT_EQ(done["status"], 200) << done.dump();
  }

  // Signs in; the credential the client would send, "" on failure.
  std::string SignIn(const std::string& phone, const std::string& password) {
    // The same nonce is passed to SignSession below, so the login body and the signed credential
    // agree on it.
    client::SealedBody sealed = Seal("name=" + phone + "&password=" + password +
                                     "&device=32&nonce=1700000000000&app=varuvorode");
    json answer = Post("/v2/api/user/login", sealed.body);
    if (answer["status"] != 200) return "";
    bool ok = false;
    // The session secret arrives base64-encoded and AES-ECB-encrypted under this request's key. ok
    // reports whether decryption succeeded.
    std::string secret =
        client::AesEcbDecrypt(client::Base64Decode(answer["data"]["session"].get<std::string>()),
                              sealed.request_key, &ok);
    EXPECT_TRUE(ok);
    // The credential is built from the uid, the sid, the decrypted secret and the login nonce.
    return client::SignSession(answer["data"]["uid"].get<std::int32_t>(),
                               answer["data"]["sid"].get<std::string>(), secret, 1700000000000);
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::string public_key_;
};

TEST_F(DevServiceAccountTest, CodesSignUpLoginAndSignedRequests) {
  SignUp("13700000001", "secret1");
  // A code is used once; registering the phone again is refused.
  EXPECT_EQ(Post("/v2/api/user/valid", "mobile=13700000001&type=1")["status"], 400);
  EXPECT_EQ(Post("/v2/api/user/valid", "mobile=1370000000x&type=1")["status"], 400);
  EXPECT_EQ(Post("/v2/api/user/valid", "mobile=13700000009&type=2")["status"], 400);
  EXPECT_EQ(SignIn("13700000001", "wrong12"), "");

  std::string credential = SignIn("13700000001", "secret1");
  ASSERT_FALSE(credential.empty());
  EXPECT_EQ(Get("/v2/api/user/online", credential)["status"], 200);

  // Every session-bound path refuses a missing, forged or tampered credential with 401.
  std::string tampered = credential;
  // This flips the lowest bit of the first character after "&sig=": for example '3' (0x33) becomes
  // '2' (0x32). The signature then no longer matches, and every other field is unchanged.
  tampered[tampered.find("&sig=") + 5] ^= 1;
  // There are four bad credentials: no header at all, a signature with one altered bit, a
  // well-formed credential with a made-up sid and signature, and text with no fields.
  for (const std::string& bad :
       {std::string(), tampered, std::string("app=varuvorode&uid=1&nonce=1&sig=00&device=32&sid=x"),
        std::string("garbage")}) {
    EXPECT_EQ(Get("/v2/api/user/online", bad)["status"], 401) << bad;
    EXPECT_EQ(Get("/v2/api/payment/my", bad)["status"], 401) << bad;
    EXPECT_EQ(Post("/v2/api/user/passwd", Seal("password=secret1&n=secret2").body, bad)["status"],
              401)
        << bad;
  }
  // Public endpoints ignore a stale credential.
  EXPECT_EQ(Post("/v2/api/user/valid", "mobile=13700000002&type=1", tampered)["status"], 200);

  // A body the service cannot open is a plain failure, not a crash.
  EXPECT_EQ(Post("/v2/api/user/login", "encryptkey=&data=")["status"], 400);
  // An empty body is refused like a malformed one, with 400.
  EXPECT_EQ(Post("/v2/api/user/login", "")["status"], 400);

  // Expired sessions answer 401 until a new sign-in.
  ASSERT_TRUE(service_->ExpireSessions());
  // Expiring sessions on the service invalidates the earlier credential. The sign-in that follows
  // gets a new session, which is accepted.
  EXPECT_EQ(Get("/v2/api/user/online", credential)["status"], 401);
  std::string fresh = SignIn("13700000001", "secret1");
  EXPECT_EQ(Get("/v2/api/user/online", fresh)["status"], 200);
}

TEST_F(DevServiceAccountTest, ResetAndPasswordChange) {
  SignUp("13700000003", "secret1");
  // type=2 asks for a reset code for a phone that is already registered. Its answer also carries
  // the uid, which the reset must name.
  json code = Post("/v2/api/user/valid", "mobile=13700000003&type=2");
  ASSERT_EQ(code["status"], 200) << code.dump();
  int uid = code["data"]["uid"];
  std::string id = code["data"]["id"];
  std::string digits = service_->LastCode("13700000003");
  // The wrong uid or code does not reset.
  EXPECT_EQ(Post("/v2/api/user/reset", Seal("password=secret9&id=" + id + "&code=" + digits +
                                            "&uid=" + std::to_string(uid + 1))
                                           .body)["status"],
            400);
  // A new code is requested after the refused reset, so the success below does not depend on
  // whether the refused attempt used up the first code.
  code = Post("/v2/api/user/valid", "mobile=13700000003&type=2");
  id = code["data"]["id"];
  digits = service_->LastCode("13700000003");
  EXPECT_EQ(Post("/v2/api/user/reset", Seal("password=secret9&id=" + id + "&code=" + digits +
                                            "&uid=" + std::to_string(uid))
                                           .body)["status"],
            200);
  EXPECT_EQ(SignIn("13700000003", "secret1"), "");
  std::string credential = SignIn("13700000003", "secret9");
  ASSERT_FALSE(credential.empty());

  // A wrong current password gives 400, not 401, because the credential itself is still accepted,
  // as the next request shows.
  EXPECT_EQ(
      Post("/v2/api/user/passwd", Seal("password=nope123&n=secret22").body, credential)["status"],
      400);
  EXPECT_EQ(
      Post("/v2/api/user/passwd", Seal("password=secret9&n=secret22").body, credential)["status"],
      200);
  // The change ends the session; the new password signs in.
  EXPECT_EQ(Get("/v2/api/user/online", credential)["status"], 401);
  EXPECT_FALSE(SignIn("13700000003", "secret22").empty());
}

}  // namespace
}  // namespace tw::e2e
