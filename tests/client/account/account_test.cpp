/*
 * Checks the account helpers without any network: length checks on the login, signup and
 * password-change forms, the exact text of the plain request bodies, and the reading of a login
 * answer. In that answer the session secret is AES-ECB encrypted under a per-request key and then
 * Base64 encoded. Request keys wait in a PendingLoginKeys set. Each ReadLoginGrant call in these
 * tests leaves one key fewer, whether it yields a grant or refuses the answer, so every answer fed
 * in needs its own key added first.
 */
#include "client/account/account.h"

#include <gtest/gtest.h>

#include "client/core/crypto.h"

namespace tw::client {
namespace {

// Lengths are counted in characters, not bytes. The phone must have exactly eleven and the
// password at least six, so multi-byte UTF-8 text passes by its count of code points. The empty
// pair fails.
TEST(AccountChecksTest, FormLengthsCountCharacters) {
  struct Case {
    const char* phone;
    const char* password;
    bool ok;
  } cases[] = {
      {"13800138000", "123456", true},
      {"1380013800", "123456", false},        // 10 characters
      {"138001380001", "123456", false},      // 12 characters
      {"13800138000", "12345", false},        // 5-character password
      {"13800138000", "密码密码密码", true},  // six characters, eighteen bytes
      {"一二三四五六七八九十一", "123456", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    // The streamed phone and password name the failing case, since the table has no case names.
    EXPECT_EQ(IsValidLoginInput(c.phone, c.password), c.ok) << c.phone << " / " << c.password;
  }
}

// The code must be exactly four characters (three and five both fail), the id must not be empty
// and the password needs at least six characters.
TEST(AccountChecksTest, SignupNeedsCodeIdAndPassword) {
  EXPECT_TRUE(IsValidSignupInput("1234", "id", "123456"));
  EXPECT_FALSE(IsValidSignupInput("123", "id", "123456"));
  EXPECT_FALSE(IsValidSignupInput("12345", "id", "123456"));
  EXPECT_FALSE(IsValidSignupInput("1234", "", "123456"));  // the id went with a failed code
  EXPECT_FALSE(IsValidSignupInput("1234", "id", "12345"));
}

// The new password passes at 7 and 16 characters and fails at 5 and 17. The repeat must match
// exactly, so one letter in another case fails. The old password is refused at 3 and at 17
// characters.
TEST(AccountChecksTest, PasswordChangeBounds) {
  const std::string p16(16, 'a'), p17(17, 'a');
  struct Case {
    std::string old_pw, new_pw, repeated;
    bool ok;
  } cases[] = {
      {"oldpass", "newpass", "newpass", true},
      {"oldpass", p16, p16, true},
      {"oldpass", p17, p17, false},
      {"oldpass", "newpass", "newpasS", false},
      {"old", "newpass", "newpass", false},
      {p17, "newpass", "newpass", false},
      {"oldpass", "new12", "new12", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidPasswordChange(c.old_pw, c.new_pw, c.repeated), c.ok)
        << c.old_pw << " " << c.new_pw << " " << c.repeated;
  }
}

// Each body is form fields in a fixed order, with the arguments written out as given: the login
// nonce as its integer, the code-request type as its number and the reset uid as decimal text.
TEST(AccountBodiesTest, PlainBodiesFollowTheProtocol) {
  EXPECT_EQ(FormatLoginBody("13800138000", "secret1", 1700000000000),
            "name=13800138000&password=secret1&device=32&nonce=1700000000000&app=varuvorode");
  EXPECT_EQ(FormatCodeRequestBody("13800138000", 2), "mobile=13800138000&type=2");
  EXPECT_EQ(FormatSignupBody("secret1", "abc", "1234"),
            "password=secret1&id=abc&code=1234&app=varuvorode");
  EXPECT_EQ(FormatResetBody("secret1", "abc", "1234", 57),
            "password=secret1&id=abc&code=1234&uid=57");
  EXPECT_EQ(FormatPasswdBody("old1234", "new1234"), "password=old1234&n=new1234");
}

class LoginGrantTest : public ::testing::Test {
 protected:
  // Returns the "data" member of the parsed answer, which is what ReadLoginGrant takes; text that
  // is not JSON still gives a value to pass in.
  static ui::Value Data(const std::string& json) { return ui::Value::FromString(json)["data"]; }
  // Builds a session field as ReadLoginGrant is expected to undo it: AES-ECB under the request
  // key, then Base64.
  static std::string Sealed(const std::string& secret, const std::string& key) {
    return Base64Encode(AesEcbEncrypt(secret, key));
  }
  // A fresh pending-key set for each test, so the size checks start from zero.
  PendingLoginKeys keys_;
};

TEST_F(LoginGrantTest, SecretOpensWithTheKeyOfItsOwnRequest) {
  std::string first = MakeRequestKey();
  std::string second = MakeRequestKey();
  keys_.Add(first);
  keys_.Add(second);  // e.g. a registration sealed while the login was in flight
  std::string answer = R"({"data":{"sid":"s-1","uid":57,"session":")" +
                       Sealed("the-secret-of-login-1", first) + R"("}})";
  // Both keys are pending, and the grant must come out with the plain secret of the first answer.
  std::optional<LoginGrant> grant = ReadLoginGrant(Data(answer), keys_);
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->uid, 57);
  EXPECT_EQ(grant->sid, "s-1");
  EXPECT_EQ(grant->session_secret, "the-secret-of-login-1");
  EXPECT_EQ(keys_.size(), 1u);  // the first key is used up, the second still waits

  // The second answer, sealed under the key still waiting, opens as well and leaves the set empty.
  answer = R"({"data":{"sid":"s-2","uid":58,"session":")" + Sealed("secret-2", second) + R"("}})";
  grant = ReadLoginGrant(Data(answer), keys_);
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->session_secret, "secret-2");
  EXPECT_EQ(keys_.size(), 0u);
}

TEST_F(LoginGrantTest, UnusableAnswersAreRefused) {
  std::string key = MakeRequestKey();
  std::string good = Sealed("secret", key);
  // A secret sealed under another key, chosen so that it cannot open under `key` (about
  // one such text in 256 would pass the padding check by chance).
  std::string other;
  // `ok` starts true so the body runs at least once; the loop ends only when decrypting under
  // `key` reports failure.
  for (bool ok = true; ok;) {
    other = Sealed("secret", MakeRequestKey());
    AesEcbDecrypt(Base64Decode(other), key, &ok);
  }
  // Besides a broken or wrong-key secret, these cases refuse: a missing session or sid, a uid
  // given as text, a uid that is negative or equals 4294967296, a sid that is empty, longer than
  // 256 characters, or holding control characters, a space or non-ASCII text, a sid that is a
  // boolean or object, and data that is not an object.
  struct Case {
    std::string json;
  } cases[] = {
      {R"({"data":{"sid":"s","uid":57,"session":"%%%not base64%%%"}})"},
      {R"({"data":{"sid":"s","uid":57,"session":")" + other + R"("}})"},   // garbage
      {R"({"data":{"sid":"s","uid":57}})"},                                // no session
      {R"({"data":{"sid":"s","uid":"57","session":")" + good + R"("}})"},  // uid as text
      {R"({"data":{"uid":57,"session":")" + good + R"("}})"},              // no sid
      {R"({"data":{"sid":"","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"s","uid":4294967296,"session":")" + good + R"("}})"},
      // a negative id names nobody
      {R"({"data":{"sid":"s","uid":-1,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"s","uid":-2147483648,"session":")" + good + R"("}})"},
      // sids that no header could carry: the session they make would sign nothing
      {R"({"data":{"sid":"s\r\nX-Evil: 1","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"a\nb","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"a\u0000b","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"a b","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":"会话","uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":")" + std::string(257, 's') + R"(","uid":57,"session":")" + good +
       R"("}})"},
      {R"({"data":{"sid":true,"uid":57,"session":")" + good + R"("}})"},
      {R"({"data":{"sid":{"a":1},"uid":57,"session":")" + good + R"("}})"},
      {R"({"data":"nothing"})"},
      {R"(not json at all)"},
  };
  for (const Case& c : cases) {
    // The same key is added before every case, so each answer finds exactly one pending key.
    keys_.Add(key);
    EXPECT_FALSE(ReadLoginGrant(Data(c.json), keys_).has_value()) << c.json;
    EXPECT_EQ(keys_.size(), 0u) << c.json;  // the refused answer still used up its key
  }
}

// A numeric sid is kept as its JSON text, sign included, and a sid of exactly 256 characters is
// accepted, one below the refused 257. The listed punctuation passes.
TEST_F(LoginGrantTest, SidIsTheTextOfAStringOrANumber) {
  struct Case {
    std::string sid_json;
    std::string sid;
  } cases[] = {
      {"123456789", "123456789"},
      {"-7", "-7"},
      {"\"" + std::string(256, 'z') + "\"", std::string(256, 'z')},
      {R"("a.b-c_d~!")", "a.b-c_d~!"},
  };
  for (const Case& c : cases) {
    // A new key for every case, sealed into that case's answer, so an earlier key cannot open it.
    std::string key = MakeRequestKey();
    keys_.Add(key);
    std::optional<LoginGrant> grant =
        ReadLoginGrant(Data(R"({"data":{"sid":)" + c.sid_json + R"(,"uid":57,"session":")" +
                            Sealed("secret", key) + R"("}})"),
                       keys_);
    ASSERT_TRUE(grant.has_value()) << c.sid_json;
    EXPECT_EQ(grant->sid, c.sid);
  }
}

TEST_F(LoginGrantTest, PendingKeysAreBounded) {
  // However many keys are added, the set holds no more than eight.
  for (int i = 0; i < 20; ++i) keys_.Add(MakeRequestKey());
  EXPECT_LE(keys_.size(), 8u);
  // From a full set, DropOldest must leave at most seven.
  keys_.DropOldest();
  EXPECT_LE(keys_.size(), 7u);
}

// Counts UTF-8 code points: the two CJK characters take six bytes but count as two, and the
// four-byte sequence counts as one.
TEST(CharacterCountTest, CountsCodePoints) {
  EXPECT_EQ(CharacterCount(""), 0u);
  EXPECT_EQ(CharacterCount("abc"), 3u);
  EXPECT_EQ(CharacterCount("密码"), 2u);
  EXPECT_EQ(CharacterCount("\xF0\x9F\x98\x80"), 1u);
}

}  // namespace
}  // namespace tw::client
