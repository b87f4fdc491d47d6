// Byte/text encodings and the two security constructions of the service protocol:
// the credential envelope (a form body sealed under a fresh AES key that travels
// RSA-encrypted) and the HMAC-SHA1 session credential.
//
// Strings are byte strings (std::string may hold zero bytes); text is UTF-8 or the
// active code page as the caller prepared it. No function throws or reports an error:
// unusable input gives an empty result, as each comment says. Every function is
// stateless and safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::client {

// The "app" field of every protocol message.
inline constexpr std::string_view kAppId = "varuvorode";
// The client's device type in the login body and the session credential.
inline constexpr int kDeviceCode = 32;

// The production service's RSA public key (DER SubjectPublicKeyInfo, Base64, 1024-bit).
// Only the default of the `public_key` deployment setting: callers pass the configured
// key to SealRequestBody so a deployment can replace it without a rebuild.
inline constexpr std::string_view kDefaultServicePublicKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC5ubTlm5qMBs2eFyF/gtwMc+wLvdpSJMFiWv42mA9Ok76vYigl"
    "IUwlPXen8lpogJgQXH1fiM+ekfo9XVUhMd+X+NQELMx7FHWR1Djsj1rGamTF6qZU0FeGlwemtlnI0sVCRHU46q56"
    "0Yu+j3DoFV8ErEKCnHUOy2QaGMIyzVOsqQIDAQAB";

// Standard Base64 (RFC 4648 alphabet, with padding), one line. Empty in, empty out.
std::string Base64Encode(std::string_view bytes);
// Decodes one line of Base64. Malformed text gives the bytes of the whole groups before
// the first bad one (possibly none); an incomplete last group is dropped, and a padded
// group ends the data.
std::string Base64Decode(std::string_view text);
// Two lower-case hex digits per byte: {0x00, 0xAB} -> "00ab".
std::string HexLower(std::string_view bytes);
// A zero-terminated buffer as text: all bytes when the last byte is not zero,
// otherwise the bytes before the first zero.
std::string BytesToText(std::string_view bytes);
// application/x-www-form-urlencoded: [A-Za-z0-9._-] kept, space -> '+', every other
// byte -> %XX (upper-case hex). Stops at the first zero byte.
std::string UrlFormEncode(std::string_view text);

// AES-ECB with PKCS#7 padding under `key_text`, the Base64 of a 16-byte (AES-128) or
// 32-byte (AES-256) key; any other key length gives an empty result.
std::string AesEcbEncrypt(std::string_view plain, std::string_view key_text);
// Decryption as the protocol peers expect it: a failing step contributes no bytes, so
// a wrong key or corrupted data usually yields all blocks but the last. `ok`, when
// given, tells whether every step succeeded (padding check included), so a caller
// that cares can tell a clean decryption from a damaged one.
std::string AesEcbDecrypt(std::string_view cipher, std::string_view key_text, bool* ok = nullptr);

// A fresh envelope key: Base64 of 16 random bytes (24 characters). Empty when the
// random generator fails.
std::string MakeRequestKey();

// RSA encryption with PKCS#1 v1.5 padding under `public_key_text`, the Base64 of a
// DER SubjectPublicKeyInfo holding an RSA key. Empty for empty input, a key that does
// not parse or is not RSA, or input too long for the key.
std::string RsaPublicEncrypt(std::string_view plain, std::string_view public_key_text);

// HMAC-SHA1 (RFC 2104) of `message` under `key`, as 40 lower-case hex digits.
std::string HmacSha1Hex(std::string_view key, std::string_view message);

// A sealed request body and the key it was sealed with. The key is what the answer
// to this very request is decrypted with (the login answer's session secret), so the
// caller keeps it with the request instead of in a shared "last key" slot.
struct SealedBody {
  std::string body;         // "encryptkey=...&data=..." (form-encoded); empty on failure
  std::string request_key;  // Base64 of the AES-128 key; empty on failure
};

// The credential envelope. K = MakeRequestKey(); data = Base64(AES-128-ECB(body, K));
// encryptkey = Base64(RSA(K as its 24 Base64 characters, public key)); the result is
// "encryptkey=" + UrlFormEncode(encryptkey) + "&data=" + UrlFormEncode(data).
// When the random generator fails or the public key is unusable both fields come back
// empty: a body the service cannot open is never produced.
SealedBody SealRequestBody(std::string_view plain_body,
                           std::string_view public_key_text = kDefaultServicePublicKey);

// The protocol's nonce: whole seconds since 1970-01-01 UTC times 1000.
std::int64_t MakeNonce(std::chrono::system_clock::time_point now);
std::int64_t NonceFromClock();

// The session credential sent after "APIV3 " in the Authorization header:
// "app=varuvorode&uid=UID&nonce=NONCE&sig=SIG&device=32&sid=SID" with
// SIG = HmacSha1Hex(session_secret, "app=varuvorodedevice=32nonce=NONCEsid=SID").
// Empty when `sid` holds a CR, LF or zero byte (it could not travel in a header).
std::string SignSession(std::int32_t uid, std::string_view sid, std::string_view session_secret,
                        std::int64_t nonce);

}  // namespace tw::client
