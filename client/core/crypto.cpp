/*
 * Encoding helpers (Base64, hex, form encoding, zero-terminated text) and the protocol's
 * cryptography, built on OpenSSL's EVP interface. Sealing a request runs MakeRequestKey, then
 * RsaPublicEncrypt of that key's Base64 text, then AesEcbEncrypt of the body under the same key,
 * and finally Base64Encode and UrlFormEncode of both results. SignSession builds an HMAC-SHA1
 * message and a credential string from one nonce text. OpenSSL objects live in unique_ptr with
 * small deleter structs, so every early return frees them. No state is kept between calls, and
 * every failure comes back as an empty string.
 */
#include "client/core/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace tw::client {
namespace {

// These deleters let unique_ptr release the OpenSSL contexts and keys on every return path of the
// functions below.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// This is the Base64 alphabet without '=', which Base64Decode handles separately as padding.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// OpenSSL takes unsigned char pointers, so these reinterpret the string's storage without copying;
// the writable overload is used only on strings already sized for the output.
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The AES variant for a decoded key, by its length in bits; null for any other length.
const EVP_CIPHER* AesEcbForKey(const std::string& key) {
  // A 16-byte decoded key, the 24 Base64 characters MakeRequestKey produces, selects AES-128; a
  // 32-byte key selects AES-256.
  if (key.size() == 16) return EVP_aes_128_ecb();
  if (key.size() == 32) return EVP_aes_256_ecb();
  return nullptr;
}

// One update over the whole input and the final step behind it; a failing step adds
// no bytes and the run goes on (the peers rely on this for the decrypt direction).
std::string AesEcbRun(std::string_view input, std::string_view key_text, bool encrypt, bool* ok) {
  // ok starts false so that every early return below reports failure.
  if (ok) *ok = false;
  const std::string key = Base64Decode(key_text);
  const EVP_CIPHER* cipher = AesEcbForKey(key);
  if (cipher == nullptr) return {};
  // EVP_CipherUpdate takes an int length, and the buffer adds two blocks; this bound keeps both
  // the cast and update_len + final_len within int.
  if (input.size() > static_cast<std::size_t>(INT32_MAX) - 32) return {};
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {};
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), nullptr, encrypt ? 1 : 0) != 1) {
    return {};
  }
  const int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
  // The update step may write up to the input length plus one block, and the final step one block
  // more. For example, encrypting 20 bytes gives a 52-byte buffer: 16 bytes come from the update
  // and 16 padded bytes from the final step, so 32 remain.
  std::string out(input.size() + 2 * static_cast<std::size_t>(block), '\0');
  int update_len = 0;
  const bool update_ok = EVP_CipherUpdate(ctx.get(), Bytes(out), &update_len, Bytes(input),
                                          static_cast<int>(input.size())) == 1;
  // A failed update counts as zero bytes, so the final step writes at the start of the buffer.
  if (!update_ok) update_len = 0;
  int final_len = 0;
  // When decrypting, this step checks the PKCS#7 padding; on a mismatch the held-back last block
  // is lost, but the blocks the update produced stay.
  const bool final_ok = EVP_CipherFinal_ex(ctx.get(), Bytes(out) + update_len, &final_len) == 1;
  if (!final_ok) final_len = 0;
  // Only the bytes actually produced are kept, dropping the unused slack.
  out.resize(static_cast<std::size_t>(update_len + final_len));
  if (ok) *ok = update_ok && final_ok;
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // EVP_EncodeBlock takes an int length, and the output is four characters per three bytes; this
  // bound keeps both within int.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) / 4 * 3 - 3) return {};
  // The size is four characters per three bytes rounded up, plus the NUL the library appends. For
  // 16 bytes that is 4*6+1 = 25, and the result is cut to the 24 characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock writes the unbroken single-line form (no newlines) plus a NUL.
  const int n = EVP_EncodeBlock(Bytes(out), Bytes(bytes), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Whole four-character groups up to the first fault; a padded group ends the data.
  // This keeps "the bytes decoded before the decoder stopped" exact, where the
  // library's streaming decoder would drop a partly filled line on error.
  std::size_t usable = 0;
  std::size_t padding = 0;
  // The loop ends after a padded group because padding becomes nonzero, and a trailing remainder
  // shorter than four characters is never examined.
  for (std::size_t i = 0; i + 4 <= text.size() && padding == 0; i += 4) {
    const std::string_view group = text.substr(i, 4);
    if (!IsBase64Char(group[0]) || !IsBase64Char(group[1])) break;
    if (IsBase64Char(group[2]) && IsBase64Char(group[3])) {
      usable = i + 4;
    } else if (IsBase64Char(group[2]) && group[3] == '=') {
      usable = i + 4;
      padding = 1;
    } else if (group[2] == '=' && group[3] == '=') {
      usable = i + 4;
      padding = 2;
    } else {
      break;
    }
  }
  if (usable == 0 || usable > static_cast<std::size_t>(INT32_MAX)) return {};
  // For the 24-character text of a 16-byte key ending in "==", usable is 24 and 18 bytes are
  // decoded; the 2 padding bytes are then removed, leaving 16. A negative n from the library gives
  // an empty result.
  std::string out(usable / 4 * 3, '\0');
  // Only the usable prefix is passed, so a bad group after it never reaches the library.
  const int n = EVP_DecodeBlock(Bytes(out), Bytes(text), static_cast<int>(usable));
  // EVP_DecodeBlock counts each padding character as a zero byte.
  out.resize(n >= static_cast<int>(padding) ? static_cast<std::size_t>(n) - padding : 0);
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// For example, "ab\0c\0" gives "ab", while "ab\0c" is kept whole, zero byte included, because its
// last byte is not zero.
std::string BytesToText(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.back() != '\0') return std::string(bytes);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string UrlFormEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size() * 3);
  // For example, "a b/" becomes "a+b%2F".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string AesEcbEncrypt(std::string_view plain, std::string_view key_text) {
  return AesEcbRun(plain, key_text, /*encrypt=*/true, nullptr);
}

std::string AesEcbDecrypt(std::string_view cipher, std::string_view key_text, bool* ok) {
  return AesEcbRun(cipher, key_text, /*encrypt=*/false, ok);
}

std::string MakeRequestKey() {
  unsigned char key[16];
  // On a generator failure the empty result makes SealRequestBody return an empty envelope.
  if (RAND_bytes(key, sizeof key) != 1) return {};
  std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(key), sizeof key));
  // The raw key bytes are wiped from the stack, so only the Base64 text outlives the call.
  OPENSSL_cleanse(key, sizeof key);
  return text;
}

std::string RsaPublicEncrypt(std::string_view plain, std::string_view public_key_text) {
  if (plain.empty()) return {};
  const std::string der = Base64Decode(public_key_text);
  if (der.empty()) return {};
  const unsigned char* p = Bytes(std::string_view(der));
  // d2i_PUBKEY advances p past the parsed DER, so p must start as a local copy.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // Non-RSA keys are turned away here because the padding setting below applies only to RSA.
  if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) return {};
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0) return {};
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return {};
  std::size_t out_len = 0;
  // Called with a null output, the function only reports the size, the modulus length (128 bytes
  // for a 1024-bit key). PKCS#1 v1.5 limits the input to that length minus 11, and longer input
  // fails here or in the second call.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, Bytes(plain), plain.size()) <= 0) return {};
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), Bytes(out), &out_len, Bytes(plain), plain.size()) <= 0) {
    return {};
  }
  // The encrypting call may report fewer bytes than the size query did.
  out.resize(out_len);
  return out;
}

std::string HmacSha1Hex(std::string_view key, std::string_view message) {
  // The buffer fits any digest; SHA-1 fills 20 bytes, which gives 40 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  // HMAC takes the key length as an int.
  if (key.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  // HMAC() with a null key pointer would mean "no key": hand it a valid pointer always.
  static const unsigned char kEmpty = 0;
  const unsigned char* key_bytes = key.empty() ? &kEmpty : Bytes(key);
  if (HMAC(EVP_sha1(), key_bytes, static_cast<int>(key.size()), Bytes(message), message.size(),
           digest, &digest_len) == nullptr) {
    return {};
  }
  return HexLower(std::string_view(reinterpret_cast<char*>(digest), digest_len));
}

// request_key is filled only at the very end, so any early return leaves both fields empty
// together.
SealedBody SealRequestBody(std::string_view plain_body, std::string_view public_key_text) {
  SealedBody sealed;
  std::string key = MakeRequestKey();
  if (key.empty()) return sealed;
  // The service decrypts encryptkey to the 24-character Base64 text and decodes that
  // to the AES key, so the text itself is what is RSA-encrypted.
  const std::string encrypted_key = Base64Encode(RsaPublicEncrypt(key, public_key_text));
  if (encrypted_key.empty()) return sealed;
  // An empty body still seals: PKCS#7 adds one full padding block, so AES yields 16 bytes and the
  // data field is 24 characters.
  const std::string data = Base64Encode(AesEcbEncrypt(plain_body, key));
  if (data.empty()) return sealed;
  // Form encoding turns each byte into at most three characters; the two field names take 17 of
  // the 30 extra.
  sealed.body.reserve(30 + 3 * (encrypted_key.size() + data.size()));
  sealed.body.append("encryptkey=").append(UrlFormEncode(encrypted_key));
  sealed.body.append("&data=").append(UrlFormEncode(data));
  sealed.request_key = std::move(key);
  return sealed;
}

std::int64_t MakeNonce(std::chrono::system_clock::time_point now) {
  // floor drops the fraction of a second, so 12.7 seconds after the epoch gives 12000.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return static_cast<std::int64_t>(seconds) * 1000;
}

std::int64_t NonceFromClock() { return MakeNonce(std::chrono::system_clock::now()); }

std::string SignSession(std::int32_t uid, std::string_view sid, std::string_view session_secret,
                        std::int64_t nonce) {
  // The string_view is built with an explicit length of 3 so that the zero byte is part of the
  // search set; sid goes verbatim into a header.
  if (sid.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return {};
  // The same nonce text goes into both the signed message and the credential.
  const std::string nonce_text = std::to_string(nonce);
  // The signed message joins its fields with no separators, in the order app, device, nonce, sid,
  // which differs from the credential's order; changing either the order or the spelling changes
  // SIG.
  std::string message;
  message.append("app=").append(kAppId);
  message.append("device=").append(std::to_string(kDeviceCode));
  message.append("nonce=").append(nonce_text);
  message.append("sid=").append(sid);
  const std::string sig = HmacSha1Hex(session_secret, message);
  // A failed HMAC gives no credential at all, rather than one without a sig field.
  if (sig.empty()) return {};
  std::string credential;
  credential.append("app=").append(kAppId);
  credential.append("&uid=").append(std::to_string(uid));
  credential.append("&nonce=").append(nonce_text);
  credential.append("&sig=").append(sig);
  credential.append("&device=").append(std::to_string(kDeviceCode));
  credential.append("&sid=").append(sid);
  return credential;
}

}  // namespace tw::client
