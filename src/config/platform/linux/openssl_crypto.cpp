// AES-256-GCM, SHA-256, randomness and Base64 encoding through OpenSSL.

#include "config/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include <fmt/format.h>

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string generateKey(std::string_view passphrase) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytesOf(passphrase), passphrase.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

Result<std::string> encryptData(std::string_view plain, std::string_view passphrase) {
  const std::string key = generateKey(passphrase);
  std::string out(GcmNonceSize + plain.size() + GcmTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(o, GcmNonceSize) != 1) return std::unexpected(makeError("随机数生成失败"));
  CipherCtx ctx = newCtx();
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), bytesOf(key), o, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + GcmNonceSize, &len, bytesOf(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + GcmNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GcmTagSize,
                          o + GcmNonceSize + plain.size()) != 1)
    return std::unexpected(makeError("cipher: encryption failed"));
  return out;
}

Result<std::string> decryptData(std::string_view sealed, std::string_view passphrase) {
  const std::string key = generateKey(passphrase);
  if (sealed.size() < GcmNonceSize) return std::unexpected(makeError("加密数据太短"));
  // What follows the nonce must at least hold the tag.
  if (sealed.size() < GcmNonceSize + GcmTagSize)
    return std::unexpected(makeError("cipher: message authentication failed"));
  const size_t n = sealed.size() - GcmNonceSize - GcmTagSize;
  std::string plain(n, '\0');
  std::string tag(sealed.substr(GcmNonceSize + n));
  CipherCtx ctx = newCtx();
  int len = 0;
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  bool ok = ctx &&
            EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), bytesOf(key), bytesOf(sealed),
                                nullptr) == 1 &&
            EVP_DecryptUpdate(ctx.get(), p, &len, bytesOf(sealed.substr(GcmNonceSize)),
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GcmTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), p + len, &len) == 1;
  if (!ok) return std::unexpected(makeError("cipher: message authentication failed"));
  return plain;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(bytes),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
