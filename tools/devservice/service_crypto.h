// The service side of the protocol's cryptography, for the local stand-in service:
// its RSA key pair, opening the credential envelope ("encryptkey=...&data=..."),
// encrypting the session secret for the login answer, and checking the signed session
// credential of the Authorization header. Written independently of the client's
// helpers so the two sides check each other. Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace tw::devservice {

// Form bodies (application/x-www-form-urlencoded): '+' is a space, %XX a byte; a '%'
// not followed by two hex digits is kept as it is.
std::string FormDecode(std::string_view text);
// "a=1&b=2" -> {{"a","1"},{"b","2"}}, values form-decoded, order kept; a part without
// '=' gives an empty value; empty parts are skipped.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);
// The first value of `name` in a parsed form, if any.
std::optional<std::string> FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view name);

enum class OpenResult {
  kOk,
  kMalformedForm,  // no "encryptkey" or "data" field
  kBadEncryptKey,  // not Base64, or the RSA decryption failed
  kBadRequestKey,  // the decrypted key text is not Base64 of a 16- or 32-byte key
  kBadData,        // "data" not Base64, or AES decryption failed (padding check)
};
const char* ToString(OpenResult result);

struct OpenedBody {
  OpenResult result = OpenResult::kMalformedForm;
  std::string plain_body;   // the form body the client sealed
  std::string request_key;  // Base64 key text: the login answer's secret goes under it
};

// The service's RSA key pair, held in memory.
class ServiceKey {
 public:
  // A fresh key pair; null when the library fails. `bits` below 1024 is refused.
  static std::unique_ptr<ServiceKey> Generate(unsigned bits = 2048);
  // A key pair from its PEM private key (PKCS#8 or traditional); null when it does
  // not parse or is not RSA.
  static std::unique_ptr<ServiceKey> FromPrivateKeyPem(std::string_view pem);
  ~ServiceKey();
  ServiceKey(const ServiceKey&) = delete;
  ServiceKey& operator=(const ServiceKey&) = delete;

  std::string PrivateKeyPem() const;    // PKCS#8 PEM (keep it private: mode 0600 on disk)
  std::string PublicKeyDer() const;     // DER SubjectPublicKeyInfo
  std::string PublicKeyBase64() const;  // the `public_key` value of service.ini

  // Reverses the client's sealing: RSA-decrypts "encryptkey" to the Base64 key text,
  // then AES-ECB-decrypts "data" under it. Safe to call from several threads.
  OpenedBody OpenSealedBody(std::string_view form_body) const;

 private:
  explicit ServiceKey(EVP_PKEY* key);
  EVP_PKEY* key_;
};

// Base64(AES-ECB(secret, key)) for the "session" field of the login answer; empty
// when `request_key` is not Base64 of a 16- or 32-byte key.
std::string EncryptWithRequestKey(std::string_view secret, std::string_view request_key);

// "app=...&uid=...&nonce=...&sig=...&device=...&sid=..." (the Authorization header
// after "APIV3 ").
struct SessionCredential {
  std::string app;
  std::int32_t uid = 0;
  std::int64_t nonce = 0;
  std::string sig;
  int device = 0;
  std::string sid;  // the rest of the text after "sid="
};
// Fields must come in that order with decimal numbers; nullopt otherwise.
std::optional<SessionCredential> ParseSessionCredential(std::string_view text);

enum class CredentialCheck {
  kOk,
  kMalformed,     // fields missing, out of order or not numbers
  kWrongApp,      // app is not "varuvorode"
  kWrongDevice,   // device is not 32
  kBadSignature,  // sig does not match the stored session secret
};
const char* ToString(CredentialCheck check);

// Recomputes the signature over "app=varuvorodedevice=32nonce=NONCEsid=SID" with the
// session secret and compares in constant time.
CredentialCheck VerifySessionCredential(const SessionCredential& credential,
                                        std::string_view session_secret);
CredentialCheck VerifySessionCredential(std::string_view credential_text,
                                        std::string_view session_secret);

}  // namespace tw::devservice
