/*
 * Opens sealed form bodies, seals replies and checks signed session credentials for the service. A
 * sealed body is a form with "encryptkey" and "data". "encryptkey" is Base64 of an RSA
 * PKCS#1-wrapped payload, and that payload is itself Base64 text of a 16- or 32-byte AES key.
 * "data" is Base64 of AES-ECB ciphertext under that key. OpenSealedBody runs these stages in order
 * and reports the first one that fails. It keeps the key text so EncryptWithRequestKey can seal
 * the answer with the same key. Session credentials are parsed from a fixed field order and their
 * sig is checked as an HMAC-SHA1 under the session secret.
 */
#include "tools/devservice/service_crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <charconv>

namespace tw::devservice {
namespace {

// A credential must name exactly this app and this device code, and both values also go into the
// signed message.
constexpr std::string_view kAppId = "varuvorode";
constexpr int kDeviceCode = 32;

// Deleters for unique_ptr, so each OpenSSL object is freed on every early return.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Views a string as the unsigned char buffers OpenSSL takes; only the std::string overload is
// writable.
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a NUL, hence the +1; the
// resize keeps only the returned count. For example, 5 bytes give 4*((5+2)/3) = 8 characters in a
// 9-byte buffer.
std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(Bytes(out), Bytes(bytes), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Strict decoding: nullopt for anything but well-formed padded Base64.
std::optional<std::string> Unbase64(std::string_view text) {
  // Rejecting empty text also guarantees at least 4 characters, so the index size()-2 below is
  // always valid.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(Bytes(out), Bytes(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // For example, "QUI=" decodes with n = 3, and one '=' brings len to 2.
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.back() == '=') --len;
  if (text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// Any other key length, 24 included, yields nullptr, which callers treat as a bad key.
const EVP_CIPHER* AesEcbForKey(std::string_view key) {
  if (key.size() == 16) return EVP_aes_128_ecb();
  if (key.size() == 32) return EVP_aes_256_ecb();
  return nullptr;
}

// ECB takes no IV; default padding stays on, so decryption with a wrong key or damaged data
// usually fails in EVP_CipherFinal_ex. The +32 leaves room for the padding block added on
// encryption.
std::optional<std::string> AesEcb(std::string_view input, std::string_view key, bool encrypt) {
  const EVP_CIPHER* cipher = AesEcbForKey(key);
  if (cipher == nullptr) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), nullptr, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  std::string out(input.size() + 32, '\0');
  int len = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), Bytes(out), &len, Bytes(input), static_cast<int>(input.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), Bytes(out) + len, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

// Returns -1 for a non-hex character, so FormDecode can leave a malformed escape as literal text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HmacSha1Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Gives HMAC a non-null key pointer when the key is empty; the length passed stays 0.
  static const unsigned char kEmpty = 0;
  if (HMAC(EVP_sha1(), key.empty() ? &kEmpty : Bytes(key), static_cast<int>(key.size()),
           Bytes(message), message.size(), digest, &len) == nullptr) {
    // An empty result makes VerifySessionCredential report a bad signature.
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Two lowercase hex digits per byte, so a SHA-1 digest gives 40 characters.
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

// Succeeds only when the whole text is a number within T's range; empty text, trailing characters
// and overflow all fail.
template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// '+' becomes a space and %XX becomes its byte; a '%' without two hex digits after it is kept as
// is. For example, "a%2Bb+c" gives "a+b c" and "100%" stays "100%".
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits on '&' before decoding, then splits each part at its first '=', so encoded '&' or '='
// inside a value survives. Duplicate names are kept in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> form;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view part = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Skips the empty parts left by "a&&b" or a trailing '&'.
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    // A name without '=' gets an empty value.
    if (eq == std::string_view::npos) {
      form.emplace_back(FormDecode(part), std::string());
    } else {
      form.emplace_back(FormDecode(part.substr(0, eq)), FormDecode(part.substr(eq + 1)));
    }
  }
  return form;
}

// Returns the first match; nullopt means the name is absent, unlike a present but empty value.
std::optional<std::string> FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

const char* ToString(OpenResult result) {
  switch (result) {
    case OpenResult::kOk:
      return "ok";
    case OpenResult::kMalformedForm:
      return "malformed form";
    case OpenResult::kBadEncryptKey:
      return "bad encryptkey";
    case OpenResult::kBadRequestKey:
      return "bad request key";
    case OpenResult::kBadData:
      return "bad data";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

// Takes ownership of the key, which the destructor frees.
ServiceKey::ServiceKey(EVP_PKEY* key) : key_(key) {}
ServiceKey::~ServiceKey() { EVP_PKEY_free(key_); }

std::unique_ptr<ServiceKey> ServiceKey::Generate(unsigned bits) {
  if (bits < 1024 || bits > 16384) return nullptr;
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (key == nullptr) return nullptr;
  return std::unique_ptr<ServiceKey>(new ServiceKey(key));
}

std::unique_ptr<ServiceKey> ServiceKey::FromPrivateKeyPem(std::string_view pem) {
  // Rejects empty or over-1 MiB input before the int cast that BIO_new_mem_buf takes.
  if (pem.empty() || pem.size() > (1 << 20)) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return nullptr;
  // Non-RSA keys are freed and refused because OpenSealedBody sets RSA padding on this key.
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::unique_ptr<ServiceKey>(new ServiceKey(key));
}

std::string ServiceKey::PrivateKeyPem() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  // The data pointer points into the BIO's own buffer, so it is copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

std::string ServiceKey::PublicKeyDer() const {
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_PUBKEY allocates the DER buffer; it is copied and then
  // released with OPENSSL_free.
  const int len = i2d_PUBKEY(key_, &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string ServiceKey::PublicKeyBase64() const { return Base64(PublicKeyDer()); }

OpenedBody ServiceKey::OpenSealedBody(std::string_view form_body) const {
  OpenedBody opened;
  const auto form = ParseForm(form_body);
  const auto encrypt_key = FormValue(form, "encryptkey");
  const auto data = FormValue(form, "data");
  // Without both fields, the result stays at its default value.
  if (!encrypt_key || !data) return opened;

  // The result is set before each stage, so any early return reports the stage that failed.
  opened.result = OpenResult::kBadEncryptKey;
  const auto wrapped = Unbase64(*encrypt_key);
  if (!wrapped) return opened;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return opened;
  }
  std::size_t len = 0;
  // The first call, with a null output, only sizes the buffer; the second decrypts and sets the
  // real length.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, Bytes(*wrapped), wrapped->size()) <= 0) {
    return opened;
  }
  std::string key_text(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), Bytes(key_text), &len, Bytes(*wrapped), wrapped->size()) <= 0) {
    return opened;
  }
  key_text.resize(len);

  opened.result = OpenResult::kBadRequestKey;
  // The RSA payload must be Base64 text that decodes to 16 or 32 bytes.
  const auto key = Unbase64(key_text);
  if (!key || AesEcbForKey(*key) == nullptr) return opened;

  opened.result = OpenResult::kBadData;
  const auto cipher = Unbase64(*data);
  if (!cipher) return opened;
  auto plain = AesEcb(*cipher, *key, /*encrypt=*/false);
  if (!plain) return opened;

  opened.result = OpenResult::kOk;
  opened.plain_body = std::move(*plain);
  // Keeps the Base64 text, not the raw key bytes, because EncryptWithRequestKey takes that form.
  opened.request_key = std::move(key_text);
  return opened;
}

// Returns an empty string when the key text isn't strict Base64 or doesn't decode to 16 or 32
// bytes.
std::string EncryptWithRequestKey(std::string_view secret, std::string_view request_key) {
  const auto key = Unbase64(request_key);
  if (!key) return {};
  const auto cipher = AesEcb(secret, *key, /*encrypt=*/true);
  return cipher ? Base64(*cipher) : std::string();
}

// For example, "app=X&uid=7&nonce=9&sig=ab&device=32&sid=s&t" gives uid 7, nonce 9, device 32 and
// sid "s&t". A field out of order, or a missing '&' before sid, gives nullopt.
std::optional<SessionCredential> ParseSessionCredential(std::string_view text) {
  // Every field but the last ends at the next '&'; sid takes the rest.
  static constexpr std::string_view kNames[] = {"app=", "uid=", "nonce=", "sig=", "device="};
  std::string_view values[5];
  for (int i = 0; i < 5; ++i) {
    if (text.substr(0, kNames[i].size()) != kNames[i]) return std::nullopt;
    text.remove_prefix(kNames[i].size());
    const std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::nullopt;
    values[i] = text.substr(0, amp);
    text.remove_prefix(amp + 1);
  }
  if (text.substr(0, 4) != "sid=") return std::nullopt;
  SessionCredential credential;
  credential.app = values[0];
  credential.sig = values[3];
  credential.sid = text.substr(4);
  // The numeric fields are parsed only after the layout checks; uid, nonce or device failing
  // ParseDecimal gives nullopt.
  if (!ParseDecimal(values[1], &credential.uid) || !ParseDecimal(values[2], &credential.nonce) ||
      !ParseDecimal(values[4], &credential.device)) {
    return std::nullopt;
  }
  return credential;
}

const char* ToString(CredentialCheck check) {
  switch (check) {
    case CredentialCheck::kOk:
      return "ok";
    case CredentialCheck::kMalformed:
      return "malformed";
    case CredentialCheck::kWrongApp:
      return "wrong app";
    case CredentialCheck::kWrongDevice:
      return "wrong device";
    case CredentialCheck::kBadSignature:
      return "bad signature";
  }
  return "unknown";
}

CredentialCheck VerifySessionCredential(const SessionCredential& credential,
                                        std::string_view session_secret) {
  // App and device are checked before any HMAC is computed.
  if (credential.app != kAppId) return CredentialCheck::kWrongApp;
  if (credential.device != kDeviceCode) return CredentialCheck::kWrongDevice;
  // Names and values are joined with no separators, in the order app, device, nonce, sid, e.g.
  // "app=Xdevice=32nonce=9sid=s"; neither uid nor sig is part of the message.
  std::string message;
  message.append("app=").append(kAppId);
  message.append("device=").append(std::to_string(kDeviceCode));
  message.append("nonce=").append(std::to_string(credential.nonce));
  message.append("sid=").append(credential.sid);
  const std::string expected = HmacSha1Hex(session_secret, message);
  // The length check comes first, so CRYPTO_memcmp compares equal-length buffers in time that does
  // not depend on where they differ.
  if (expected.empty() || credential.sig.size() != expected.size() ||
      CRYPTO_memcmp(expected.data(), credential.sig.data(), expected.size()) != 0) {
    return CredentialCheck::kBadSignature;
  }
  return CredentialCheck::kOk;
}

// Text that does not parse reports kMalformed before any app, device or signature check.
CredentialCheck VerifySessionCredential(std::string_view credential_text,
                                        std::string_view session_secret) {
  const auto credential = ParseSessionCredential(credential_text);
  if (!credential) return CredentialCheck::kMalformed;
  return VerifySessionCredential(*credential, session_secret);
}

}  // namespace tw::devservice
