/*
 * Checks the crypto helpers against standard vectors and against OpenSSL called directly: Base64,
 * hex and form encoding, AES-ECB with PKCS#7 padding and Base64 keys, RSA PKCS#1 v1.5 public
 * encryption, HMAC-SHA1 and the session credential. SealRequestBody ties these together: a fresh
 * Base64 request key from MakeRequestKey is RSA-encrypted under the service key, and the body is
 * AES-encrypted under the request key. The RSA tests share one generated key pair for the suite.
 * Local helpers (PublicKeyText, PrivateDecrypt, PercentDecode, ReferenceHmac) perform the reverse
 * operations, so each test can open what the code under test produced.
 */
#include "client/core/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::client {
namespace {

using namespace std::string_literals;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Reads two hex digits per byte and ignores an odd trailing digit. Non-hex input makes stoi throw,
// so only fixed test vectors go through it.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// ---- Encodings -------------------------------------------------------------------

struct Base64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, Rfc4648VectorsBothWays) {
  const Base64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\0\xff\x10"s, "AP8Q"},  // zero and high bytes survive
  };
  // Each vector is checked both ways, so encoding and decoding must agree exactly, zero bytes
  // included.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, LongInputIsOneLineAndRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string text = Base64Encode(bytes);
  // Four characters per started three-byte group: 1000 bytes make 334 groups, or 1336 characters,
  // with no line breaks.
  EXPECT_EQ(text.size(), 4u * ((bytes.size() + 2) / 3));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Base64Decode(text), bytes);
}

// Decoding keeps the whole groups read before the first invalid character or padding. An
// incomplete last group, a newline or "!" ends the data.
TEST(Base64, MalformedInputGivesWhatDecodedBeforeTheFault) {
  const Base64Case cases[] = {
      {"", "!!!!"},
      {"foo", "Zm9v!!!!"},
      {"foo", "Zm9vYg"},  // an incomplete last group is dropped
      {"f", "Zg==Zm9v"},  // padding ends the data
      {"foo", "Zm9vZm=v"},
      {"foo", "Zm9v\nZm9v"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(HexLower("\x00\x0f\xab"s), "000fab");
  EXPECT_EQ(HexLower("\xff\x10"), "ff10");
  EXPECT_EQ(HexLower(""), "");
}

// Only when the last byte is zero is the text cut at the first zero byte. Otherwise every byte is
// kept.
TEST(BytesToText, StopsAtFirstZeroOnlyWhenTheBufferEndsWithZero) {
  const Base64Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\0b"s, "a\0b"s},  // last byte not zero: all bytes
      {"ab\0cd\0"s, "ab"},
      {"\0"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToText(c.bytes), c.text);
}

// Letters, digits and -._ pass unchanged, a space becomes +, and every other byte becomes %XX with
// upper-case hex. Input ends at the first zero byte.
TEST(UrlFormEncode, Cases) {
  const Base64Case cases[] = {
      {"a b~c", "a+b%7Ec"},       {"x/y=z", "x%2Fy%3Dz"},   {"\xe4", "%E4"},   {"", ""},
      {"AZaz09-._", "AZaz09-._"}, {"*+&%", "%2A%2B%26%25"}, {"ab\0cd"s, "ab"},  // read up to the
                                                                                // first zero byte
      {"\x01\x7f", "%01%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlFormEncode(c.bytes), c.text) << c.text;
}

// ---- AES -------------------------------------------------------------------------

const std::string kKey128 = Base64Encode(Unhex("2b7e151628aed2a6abf7158809cf4f3c"));
// Both keys are given in Base64, the form the AES functions take.
const std::string kKey256 =
    Base64Encode(Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));

TEST(AesEcb, MatchesNistSp80038aFirstBlock) {
  // SP 800-38A F.1.1 / F.1.5, first block; PKCS#7 adds one full padding block.
  const std::string plain = Unhex("6bc1bee22e409f96e93d7e117393172a");
  const std::string c128 = AesEcbEncrypt(plain, kKey128);
  ASSERT_EQ(c128.size(), 32u);
  EXPECT_EQ(HexLower(c128.substr(0, 16)), "3ad77bb40d7a3660a89ecaf32466ef97");
  const std::string c256 = AesEcbEncrypt(plain, kKey256);
  ASSERT_EQ(c256.size(), 32u);
  EXPECT_EQ(HexLower(c256.substr(0, 16)), "f3eed1bdb5d2a03c064b5a7e3db181f8");
}

// PKCS#7 always adds 1 to 16 bytes, so 16 bytes of plain text become 32. Base64 of 16, 32 and 48
// bytes is 24, 44 and 64 characters.
TEST(AesEcb, PaddingLengths) {
  struct Case {
    std::size_t plain;
    std::size_t cipher;
    std::size_t base64;
  };
  const Case cases[] = {{0, 16, 24},  {1, 16, 24},  {15, 16, 24}, {16, 32, 44},
                        {31, 32, 44}, {32, 48, 64}, {47, 48, 64}};
  for (const auto& c : cases) {
    const std::string plain = Repeat('p', c.plain);
    const std::string cipher = AesEcbEncrypt(plain, kKey128);
    EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
    EXPECT_EQ(Base64Encode(cipher).size(), c.base64) << c.plain;
    bool ok = false;
    EXPECT_EQ(AesEcbDecrypt(cipher, kKey128, &ok), plain);
    EXPECT_TRUE(ok);
  }
}

TEST(AesEcb, RoundTripsBinaryUnderBothKeySizes) {
  const std::string plain = "\0secret\xff\x80 with zeros\0"s;
  for (const auto& key : {kKey128, kKey256}) {
    EXPECT_EQ(AesEcbDecrypt(AesEcbEncrypt(plain, key), key), plain);
  }
  EXPECT_NE(AesEcbEncrypt(plain, kKey128), AesEcbEncrypt(plain, kKey256));
}

// Only keys that decode to 16 or 32 bytes work. A 24-byte key, 15 or 17 bytes, text that is not
// Base64 and the empty key all give "" and ok false.
TEST(AesEcb, UnusableKeyGivesEmptyResult) {
  const std::string keys[] = {"", Base64Encode(Repeat('k', 24)), Base64Encode(Repeat('k', 15)),
                              Base64Encode(Repeat('k', 17)), "not base64 at all"};
  for (const auto& key : keys) {
    EXPECT_EQ(AesEcbEncrypt("some text", key), "") << key;
    bool ok = true;
    EXPECT_EQ(AesEcbDecrypt(Repeat('c', 32), key, &ok), "") << key;
    EXPECT_FALSE(ok);
  }
}

// 40 bytes encrypt to 48. Under a wrong key the padding check fails on the last block, so the
// first 32 decrypted bytes come back with ok false.
TEST(AesEcb, WrongKeyKeepsAllBlocksButTheLastAndSaysSo) {
  const std::string cipher = AesEcbEncrypt("a session secret of 40 bytes.........", kKey128);
  ASSERT_EQ(cipher.size(), 48u);
  bool ok = true;
  const std::string out = AesEcbDecrypt(cipher, Base64Encode(Repeat('w', 16)), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.size(), cipher.size() - 16);
}

// 40 cipher bytes are two whole blocks plus 8 stray bytes. The two blocks give the first 32 plain
// bytes, and ok is false. Empty cipher gives "" with ok false.
TEST(AesEcb, TruncatedCipherIsNotClean) {
  const std::string cipher = AesEcbEncrypt(Repeat('x', 40), kKey128);
  bool ok = true;
  const std::string out = AesEcbDecrypt(cipher.substr(0, 40), kKey128, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, Repeat('x', 32));
  EXPECT_EQ(AesEcbDecrypt("", kKey128, &ok), "");
  EXPECT_FALSE(ok);
}

// 16 bytes are five full three-byte groups plus one byte, so Base64 gives 24 characters ending in
// "==". Two calls must differ.
TEST(MakeRequestKey, TwentyFourCharactersOfSixteenFreshBytes) {
  const std::string a = MakeRequestKey();
  const std::string b = MakeRequestKey();
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a.substr(22), "==");
  EXPECT_EQ(Base64Decode(a).size(), 16u);
  EXPECT_NE(a, b);
}

// ---- RSA and the envelope ----------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Writes the key's DER SubjectPublicKeyInfo and Base64-encodes it, the key form RsaPublicEncrypt
// takes.
std::string PublicKeyText(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return Base64Encode(bytes);
}

// Sizes the output with a first call and decrypts with a second, using PKCS#1 v1.5 padding. Marker
// strings on failure make a mismatch visible in the assertion output.
std::string PrivateDecrypt(EVP_PKEY* key, const std::string& cipher) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return "<init failed>";
  }
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, cipher.size()) <= 0) return "<failed>";
  std::string out(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                       cipher.size()) <= 0) {
    return "<failed>";
  }
  out.resize(len);
  return out;
}

// Turns form encoding back into bytes, so the test can compare the sealed fields with their
// sources.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

class RsaKeyTest : public ::testing::Test {
 protected:
  // One 1024-bit key serves the whole suite, since key generation is slow. It is freed once after
  // the last test.
  static void SetUpTestSuite() { key_ = EVP_RSA_gen(1024); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  static EVP_PKEY* key_;
};
EVP_PKEY* RsaKeyTest::key_ = nullptr;

TEST_F(RsaKeyTest, PublicEncryptOpensWithThePrivateKey) {
  ASSERT_NE(key_, nullptr);
  const std::string cipher = RsaPublicEncrypt("hello service", PublicKeyText(key_));
  // A 1024-bit modulus always gives a 128-byte cipher, whatever the message length.
  ASSERT_EQ(cipher.size(), 128u);
  EXPECT_EQ(PrivateDecrypt(key_, cipher), "hello service");
  // PKCS#1 v1.5 type 2 padding is randomised.
  EXPECT_NE(cipher, RsaPublicEncrypt("hello service", PublicKeyText(key_)));
}

TEST_F(RsaKeyTest, UnusableInputOrKeyGivesEmpty) {
  const std::string good = PublicKeyText(key_);
  Pkey ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  EXPECT_EQ(RsaPublicEncrypt("", good), "");
  EXPECT_EQ(RsaPublicEncrypt(Repeat('m', 118), good), "");  // over 1024/8 - 11 bytes
  EXPECT_EQ(RsaPublicEncrypt(Repeat('m', 117), good).size(), 128u);
  EXPECT_EQ(RsaPublicEncrypt("x", ""), "");
  EXPECT_EQ(RsaPublicEncrypt("x", "AAAA"), "");
  EXPECT_EQ(RsaPublicEncrypt("x", good.substr(0, good.size() - 8)), "");
  // An EC key is a valid public key of the wrong type, and it must be rejected like a broken one.
  EXPECT_EQ(RsaPublicEncrypt("x", PublicKeyText(ec.get())), "");
}

// The 216 Base64 characters decode to 162 bytes, and encrypting a request key under it gives 128
// bytes, the modulus length of a 1024-bit key.
TEST(RsaPublicEncrypt, BuiltInServiceKeyIsA1024BitSpki) {
  EXPECT_EQ(kDefaultServicePublicKey.size(), 216u);
  EXPECT_EQ(Base64Decode(kDefaultServicePublicKey).size(), 162u);
  EXPECT_EQ(RsaPublicEncrypt(MakeRequestKey(), kDefaultServicePublicKey).size(), 128u);
}

TEST_F(RsaKeyTest, SealedBodyOpensBackToThePlainBody) {
  const std::string plain = "name=13800000000&password=pa ss&device=32&nonce=1000&app=varuvorode";
  const SealedBody sealed = SealRequestBody(plain, PublicKeyText(key_));
  ASSERT_EQ(sealed.request_key.size(), 24u);

  const std::string body = sealed.body;
  ASSERT_EQ(body.rfind("encryptkey=", 0), 0u);
  const std::size_t data_at = body.find("&data=");
  ASSERT_NE(data_at, std::string::npos);
  // 11 is the length of "encryptkey=" and 6 the length of "&data=". The 128-byte RSA cipher
  // becomes 172 Base64 characters.
  const std::string encrypt_key = PercentDecode(body.substr(11, data_at - 11));
  const std::string data = PercentDecode(body.substr(data_at + 6));
  // Base64's '+', '/' and '=' travel percent-encoded; nothing else needs it.
  EXPECT_EQ(body.find_first_of("+/=", 11), data_at + 5);  // only the '=' of "data="
  EXPECT_EQ(encrypt_key.size(), 172u);

  EXPECT_EQ(PrivateDecrypt(key_, Base64Decode(encrypt_key)), sealed.request_key);
  const std::string cipher = Base64Decode(data);
  EXPECT_EQ(cipher.size() % 16, 0u);
  bool ok = false;
  EXPECT_EQ(AesEcbDecrypt(cipher, sealed.request_key, &ok), plain);
  EXPECT_TRUE(ok);
}

// Each seal draws a new request key, so equal plain text still gives different bodies.
TEST_F(RsaKeyTest, EverySealUsesAFreshKey) {
  const SealedBody a = SealRequestBody("x=1", PublicKeyText(key_));
  const SealedBody b = SealRequestBody("x=1", PublicKeyText(key_));
  EXPECT_NE(a.request_key, b.request_key);
  EXPECT_NE(a.body, b.body);
}

TEST(SealRequestBody, DefaultKeyGivesThe172CharacterEncryptKey) {
  const SealedBody sealed = SealRequestBody("a=b");
  const std::size_t data_at = sealed.body.find("&data=");
  ASSERT_NE(data_at, std::string::npos);
  EXPECT_EQ(PercentDecode(sealed.body.substr(11, data_at - 11)).size(), 172u);
}

// An unusable key, whether empty, garbage or cut short, leaves both fields empty, so a caller can
// test for an empty body.
TEST(SealRequestBody, UnusableServiceKeyGivesNoBodyAndNoKey) {
  for (std::string_view key : {std::string_view(""), std::string_view("garbage"),
                               kDefaultServicePublicKey.substr(0, 100)}) {
    const SealedBody sealed = SealRequestBody("name=1&password=2", key);
    EXPECT_EQ(sealed.body, "");
    EXPECT_EQ(sealed.request_key, "");
  }
}

// ---- HMAC and the session credential -------------------------------------------------

TEST(HmacSha1Hex, Rfc2202Vectors) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const struct {
    std::string key;
    std::string data;
    std::string digest;
  } cases[] = {
      {Repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, Repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat('\x0c', 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat('\xaa', 80),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.digest) << c.data;
}

TEST(HmacSha1Hex, EmptyKeyIsAValidKey) {
  // RFC 2104 pads a short key with zeros, so the empty key equals a one-zero-byte key.
  EXPECT_EQ(HmacSha1Hex("", "m"), HmacSha1Hex("\0"s, "m"));
  EXPECT_EQ(HmacSha1Hex("", "m").size(), 40u);
}

// One-shot OpenSSL HMAC-SHA1 serves as the independent reference. The key length comes from the
// view, so embedded zero bytes count.
std::string ReferenceHmac(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len);
  return HexLower(std::string_view(reinterpret_cast<char*>(digest), len));
}

// The signed message joins app, device, nonce and sid as key=value pairs without separators. uid
// is not signed but is placed in the credential. The secret contains a zero byte, so it must be
// used by length.
TEST(SignSession, CredentialCarriesTheSignatureOverTheSeparatorlessMessage) {
  const std::string secret = "\x01sess\0ion"s;
  const std::string credential = SignSession(12345, "sid-AbC", secret, 1700000000000);
  const std::string sig =
      ReferenceHmac(secret, "app=varuvorodedevice=32nonce=1700000000000sid=sid-AbC");
  EXPECT_EQ(credential,
            "app=varuvorode&uid=12345&nonce=1700000000000&sig=" + sig + "&device=32&sid=sid-AbC");
}

TEST(SignSession, EveryInputChangesTheSignature) {
  const std::string base = SignSession(1, "s", "k", 1000);
  EXPECT_NE(SignSession(1, "s", "k2", 1000), base);
  EXPECT_NE(SignSession(1, "s", "k", 2000), base);
  EXPECT_NE(SignSession(1, "t", "k", 1000), base);
  // The app pair before "&uid" is 14 characters long, so "&uid=" starts at index 14, and a
  // negative uid prints with its sign.
  EXPECT_EQ(SignSession(-7, "s", "k", 1000).find("&uid=-7&"), 14u);
}

// A sid with CR, LF or a zero byte gives an empty credential, since the credential travels in a
// header. An empty sid is still accepted.
TEST(SignSession, SidThatCannotTravelInAHeaderGivesNoCredential) {
  EXPECT_EQ(SignSession(1, "a\r\nX-Evil: 1", "k", 1000), "");
  EXPECT_EQ(SignSession(1, "a\nb", "k", 1000), "");
  EXPECT_EQ(SignSession(1, "a\0b"s, "k", 1000), "");
  EXPECT_NE(SignSession(1, "", "k", 1000), "");
}

// The nonce is whole seconds times 1000: 1700000000999 ms gives 1700000000000, and the epoch gives
// 0. The clock nonce is therefore always a multiple of 1000.
TEST(MakeNonce, WholeSecondsTimesAThousand) {
  using namespace std::chrono;
  EXPECT_EQ(MakeNonce(system_clock::time_point(milliseconds(1700000000999))), 1700000000000);
  EXPECT_EQ(MakeNonce(system_clock::time_point()), 0);
  EXPECT_EQ(NonceFromClock() % 1000, 0);
  EXPECT_GT(NonceFromClock(), 1600000000000);
}

}  // namespace
}  // namespace tw::client
