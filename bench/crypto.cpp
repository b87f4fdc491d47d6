// SealRequestBody and SignSession per call, each beside the bare OpenSSL calls it is
// made of; the ratio of the two is the cost of our own encoding and formatting.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "client/core/crypto.h"

namespace {

using tw::client::kDefaultServicePublicKey;

// The same 80-byte body is sealed by BM_SealRequestBody and by BM_SealBareOpenSsl, so both time
// work over the same input.
const std::string kLoginBody =
    "name=13800000000&password=secret123&device=32&nonce=1700000000000&app=varuvorode";

void BM_SealRequestBody(benchmark::State& state) {
  for (auto _ : state) {
    auto sealed = tw::client::SealRequestBody(kLoginBody, kDefaultServicePublicKey);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_SealRequestBody);

// The library work of one seal: 16 random bytes, two Base64 encodings of the key,
// key decode + SPKI parse + RSA encrypt, AES-128-ECB over the body, two Base64 outputs.
void BM_SealBareOpenSsl(benchmark::State& state) {
  // Parsing uses this decoded copy, made once, while the decode inside the loop is repeated only
  // so that its cost is counted.
  const std::string der = tw::client::Base64Decode(kDefaultServicePublicKey);
  unsigned char b64[512];
  unsigned char raw[256];
  unsigned char cipher[256];
  unsigned char rsa_out[512];
  for (auto _ : state) {
    unsigned char key[16];
    RAND_bytes(key, sizeof key);
    // 16 key bytes encode to 24 Base64 characters, and that text, not the raw key, is what the RSA
    // step encrypts.
    const int key_text_len = EVP_EncodeBlock(b64, key, sizeof key);
    EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(kDefaultServicePublicKey.data()),
                    static_cast<int>(kDefaultServicePublicKey.size()));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_encrypt_init(pctx);
    // Uses PKCS#1 v1.5 padding for the RSA encryption of the key text.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    // Goes in as the buffer's capacity and comes back as the ciphertext length written.
    std::size_t rsa_len = sizeof rsa_out;
    EVP_PKEY_encrypt(pctx, rsa_out, &rsa_len, b64, static_cast<std::size_t>(key_text_len));
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(pkey);
    EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV, hence the null pointer.
    EVP_EncryptInit_ex(cctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    int len = 0;
    int tail = 0;
    EVP_EncryptUpdate(cctx, cipher, &len, reinterpret_cast<const unsigned char*>(kLoginBody.data()),
                      static_cast<int>(kLoginBody.size()));
    // The final call appends the padding block after the bytes already written: for the 80-byte
    // body, len is 80 and tail is 16, 96 bytes in all.
    EVP_EncryptFinal_ex(cctx, cipher + len, &tail);
    EVP_CIPHER_CTX_free(cctx);
    // Both encodings write into b64, the second over the first; only their cost matters here.
    EVP_EncodeBlock(b64, rsa_out, static_cast<int>(rsa_len));
    EVP_EncodeBlock(b64, cipher, len + tail);
    benchmark::DoNotOptimize(b64);
  }
}
BENCHMARK(BM_SealBareOpenSsl);

void BM_SignSession(benchmark::State& state) {
  for (auto _ : state) {
    auto credential = tw::client::SignSession(123456, "0123456789abcdef0123456789abcdef",
                                              "session-secret-0123456789", 1700000000000);
    benchmark::DoNotOptimize(credential);
  }
}
BENCHMARK(BM_SignSession);

void BM_SignBareOpenSsl(benchmark::State& state) {
  const std::string key = "session-secret-0123456789";
  // Holds the values passed to SignSession above, concatenated as name=value pairs with no
  // separators.
  const std::string message =
      "app=varuvorodedevice=32nonce=1700000000000sid=0123456789abcdef0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int len = 0;
    // SHA-1 gives a 20-byte digest, so len comes back as 20.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_SignBareOpenSsl);

}  // namespace

BENCHMARK_MAIN();
