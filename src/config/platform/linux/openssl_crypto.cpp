// AES-256-GCM, SHA-256, randomness and Base64 encoding through OpenSSL.

#include "config/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>

#include <fmt/format.h>

namespace tidewell {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on every return path, the failing ones included.
CipherCtx NewCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* BytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Returns the 32 raw digest bytes, not hexadecimal text. That is the key length AES-256 needs,
// whatever the length of the passphrase.
std::string GenerateKey(std::string_view passphrase) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(BytesOf(passphrase), passphrase.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int, so the bound is tested before the cast.
  if (count > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::unexpected(MakeError("随机数生成失败"));
  return out;
}

Result<std::string> EncryptData(std::string_view plain, std::string_view passphrase) {
  const std::string key = GenerateKey(passphrase);
  // Laid out as nonce, ciphertext, tag. GCM adds no padding, so the ciphertext is as long as the
  // plain text. DecryptData relies on this same layout.
  std::string out(kGcmNonceSize + plain.size() + kGcmTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // A fresh nonce for each call: GCM must not use one twice under the same key.
  if (RAND_bytes(o, kGcmNonceSize) != 1) return std::unexpected(MakeError("随机数生成失败"));
  CipherCtx ctx = NewCtx();
  int len = 0;
  // The chain stops at the first failure. The tag can be fetched only after the final step has
  // completed it.
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), BytesOf(key), o, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kGcmNonceSize, &len, BytesOf(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + kGcmNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, o + kGcmNonceSize + plain.size()) != 1)
    return std::unexpected(MakeError(kSealFailedText));
  return out;
}

Result<std::string> DecryptData(std::string_view sealed, std::string_view passphrase) {
  const std::string key = GenerateKey(passphrase);
  if (sealed.size() < kGcmNonceSize) return std::unexpected(MakeError("加密数据太短", ErrorKind::kInvalidInput));
  // What follows the nonce must at least hold the tag.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize)
    return std::unexpected(MakeError(kUnsealFailedText, ErrorKind::kInvalidInput));
  // The size checks above keep this unsigned subtraction from wrapping. Zero is possible and means
  // an empty plain text.
  const size_t n = sealed.size() - kGcmNonceSize - kGcmTagSize;
  std::string plain(n, '\0');
  // A copy, because the control call takes a pointer to writable memory.
  std::string tag(sealed.substr(kGcmNonceSize + n));
  CipherCtx ctx = NewCtx();
  int len = 0;
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  // The tag must be set before the final step, which compares it. Until that succeeds the bytes in
  // `plain` are unverified, so they are returned only when the whole chain holds. A wrong
  // passphrase and altered data give the same error.
  bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), BytesOf(key), BytesOf(sealed), nullptr) == 1 &&
            EVP_DecryptUpdate(ctx.get(), p, &len, BytesOf(sealed.substr(kGcmNonceSize)), static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), p + len, &len) == 1;
  if (!ok) return std::unexpected(MakeError(kUnsealFailedText, ErrorKind::kInvalidInput));
  return plain;
}

std::string Base64Encode(std::string_view bytes) {
  // Each started group of three bytes gives four characters: for 5 bytes, (5 + 2) / 3 is 2, so 8.
  // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), BytesOf(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tidewell
