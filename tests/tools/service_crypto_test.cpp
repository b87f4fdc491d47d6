#include "tools/devservice/service_crypto.h"

#include <gtest/gtest.h>

#include "client/core/crypto.h"

#include <cctype>
#include <string>

namespace tw::devservice {
namespace {

using namespace std::string_literals;

// One 2048-bit key for the whole suite: generating it is the slow part.
class ServiceCryptoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = ServiceKey::Generate(2048).release(); }
  static void TearDownTestSuite() { delete key_; }
  static ServiceKey* key_;
};
ServiceKey* ServiceCryptoTest::key_ = nullptr;

TEST_F(ServiceCryptoTest, KeyPairExportsAndReloads) {
  ASSERT_NE(key_, nullptr);
  const std::string der = key_->PublicKeyDer();
  EXPECT_EQ(der.size(), 294u);  // SPKI of a 2048-bit RSA key
  EXPECT_EQ(client::Base64Decode(key_->PublicKeyBase64()), der);
  const std::string pem = key_->PrivateKeyPem();
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  const auto reloaded = ServiceKey::FromPrivateKeyPem(pem);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->PublicKeyDer(), der);
  EXPECT_EQ(ServiceKey::FromPrivateKeyPem(""), nullptr);
  EXPECT_EQ(ServiceKey::FromPrivateKeyPem(pem.substr(0, pem.size() / 2)), nullptr);
  EXPECT_EQ(ServiceKey::Generate(512), nullptr);
}

TEST_F(ServiceCryptoTest, OpensWhatTheClientSealed) {
  const std::string plain = "name=13800000000&password=p@ss word&device=32&app=varuvorode";
  const client::SealedBody sealed = client::SealRequestBody(plain, key_->PublicKeyBase64());
  ASSERT_FALSE(sealed.body.empty());
  const OpenedBody opened = key_->OpenSealedBody(sealed.body);
  EXPECT_EQ(opened.result, OpenResult::kOk) << ToString(opened.result);
  EXPECT_EQ(opened.plain_body, plain);
  EXPECT_EQ(opened.request_key, sealed.request_key);
}

TEST_F(ServiceCryptoTest, LoginSecretDecryptsUnderTheRequestKeyOnly) {
  const client::SealedBody sealed = client::SealRequestBody("a=b", key_->PublicKeyBase64());
  const OpenedBody opened = key_->OpenSealedBody(sealed.body);
  ASSERT_EQ(opened.result, OpenResult::kOk);
  const std::string secret = "s3cr\0t-of-the-session"s;
  const std::string session = EncryptWithRequestKey(secret, opened.request_key);
  bool ok = false;
  EXPECT_EQ(client::AesEcbDecrypt(client::Base64Decode(session), sealed.request_key, &ok), secret);
  EXPECT_TRUE(ok);
  EXPECT_EQ(EncryptWithRequestKey(secret, "short"), "");
  EXPECT_EQ(EncryptWithRequestKey(secret, client::Base64Encode("24 bytes is no AES key!!")), "");
}

TEST_F(ServiceCryptoTest, DamagedEnvelopesAreRefusedWithTheirReason) {
  const std::string request_key = client::MakeRequestKey();
  const std::string good_data = client::Base64Encode(client::AesEcbEncrypt("x=1", request_key));
  const std::string good_encrypt_key =
      client::Base64Encode(client::RsaPublicEncrypt(request_key, key_->PublicKeyBase64()));
  const auto other = ServiceKey::Generate(1024);
  ASSERT_NE(other, nullptr);
  const std::string foreign_encrypt_key =
      client::Base64Encode(client::RsaPublicEncrypt(request_key, other->PublicKeyBase64()));
  const std::string raw_key_encrypted = client::Base64Encode(
      client::RsaPublicEncrypt(client::Base64Decode(request_key), key_->PublicKeyBase64()));
  // Data sealed under another key; about one such text in 256 would still pass the
  // padding check under the request key, so take one that does not.
  std::string data_under_other_key;
  for (bool ok = true; ok;) {
    data_under_other_key =
        client::Base64Encode(client::AesEcbEncrypt("x=1", client::MakeRequestKey()));
    client::AesEcbDecrypt(client::Base64Decode(data_under_other_key), request_key, &ok);
  }

  auto body = [](const std::string& e, const std::string& d) {
    return "encryptkey=" + client::UrlFormEncode(e) + "&data=" + client::UrlFormEncode(d);
  };
  const struct {
    const char* what;
    std::string body;
    OpenResult result;
  } cases[] = {
      {"good", body(good_encrypt_key, good_data), OpenResult::kOk},
      {"empty", "", OpenResult::kMalformedForm},
      {"no data", "encryptkey=" + client::UrlFormEncode(good_encrypt_key),
       OpenResult::kMalformedForm},
      {"empty fields", "encryptkey=&data=", OpenResult::kBadEncryptKey},
      {"not base64", body("@@@@", good_data), OpenResult::kBadEncryptKey},
      {"other service key", body(foreign_encrypt_key, good_data), OpenResult::kBadEncryptKey},
      {"raw key bytes instead of key text", body(raw_key_encrypted, good_data),
       OpenResult::kBadRequestKey},
      {"data under another key", body(good_encrypt_key, data_under_other_key),
       OpenResult::kBadData},
      {"data cut", body(good_encrypt_key, good_data.substr(0, 12)), OpenResult::kBadData},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_->OpenSealedBody(c.body).result, c.result) << c.what;
  }
}

TEST(FormDecoding, Cases) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a+b%7Ec", "a b~c"},
      {"%2f%2F", "//"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%00x", "\0x"s},
      {"%E4%B8%AD", "\xe4\xb8\xad"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormDecode(c.in), c.out) << c.in;

  const auto form = ParseForm("a=1&&b=x%3Dy&flag&a=2&=v");
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(FormValue(form, "a"), "1");
  EXPECT_EQ(FormValue(form, "b"), "x=y");
  EXPECT_EQ(FormValue(form, "flag"), "");
  EXPECT_EQ(FormValue(form, ""), "v");
  EXPECT_EQ(FormValue(form, "c"), std::nullopt);
}

TEST(SessionCredential, VerifiesWhatTheClientSigned) {
  const std::string secret = "\x01session\0secret"s;
  const std::string credential = client::SignSession(42, "sid-1&x", secret, 1700000000000);
  const auto parsed = ParseSessionCredential(credential);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uid, 42);
  EXPECT_EQ(parsed->nonce, 1700000000000);
  EXPECT_EQ(parsed->sid, "sid-1&x");
  EXPECT_EQ(VerifySessionCredential(credential, secret), CredentialCheck::kOk);
  EXPECT_EQ(VerifySessionCredential(credential, "another secret"), CredentialCheck::kBadSignature);
}

TEST(SessionCredential, TamperingIsCaught) {
  const std::string secret = "k";
  const std::string sig = client::HmacSha1Hex(secret, "app=varuvorodedevice=32nonce=1000sid=S");
  std::string upper_sig = sig;
  for (char& ch : upper_sig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto make = [&](std::string app, std::string nonce, std::string s, std::string device,
                  std::string sid) {
    return "app=" + app + "&uid=7&nonce=" + nonce + "&sig=" + s + "&device=" + device +
           "&sid=" + sid;
  };
  const struct {
    const char* what;
    std::string text;
    CredentialCheck check;
  } cases[] = {
      {"good", make("varuvorode", "1000", sig, "32", "S"), CredentialCheck::kOk},
      {"upper-case sig", make("varuvorode", "1000", upper_sig, "32", "S"),
       CredentialCheck::kBadSignature},
      {"other nonce", make("varuvorode", "2000", sig, "32", "S"), CredentialCheck::kBadSignature},
      {"other sid", make("varuvorode", "1000", sig, "32", "T"), CredentialCheck::kBadSignature},
      {"sig cut", make("varuvorode", "1000", sig.substr(0, 39), "32", "S"),
       CredentialCheck::kBadSignature},
      {"other app", make("tavololian", "1000", sig, "32", "S"), CredentialCheck::kWrongApp},
      {"other device", make("varuvorode", "1000", sig, "31", "S"), CredentialCheck::kWrongDevice},
      {"nonce not a number", make("varuvorode", "1e3", sig, "32", "S"),
       CredentialCheck::kMalformed},
      {"empty", "", CredentialCheck::kMalformed},
      {"fields reordered", "uid=7&app=varuvorode&nonce=1000&sig=" + sig + "&device=32&sid=S",
       CredentialCheck::kMalformed},
      {"no sid", "app=varuvorode&uid=7&nonce=1000&sig=" + sig + "&device=32",
       CredentialCheck::kMalformed},
      {"uid overflow", "app=varuvorode&uid=99999999999&nonce=1000&sig=" + sig + "&device=32&sid=S",
       CredentialCheck::kMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifySessionCredential(c.text, secret), c.check)
        << c.what << ": " << ToString(VerifySessionCredential(c.text, secret));
  }
}

}  // namespace
}  // namespace tw::devservice
