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

Result<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned quad[4];
  size_t have = 0;     // characters of the current quantum
  size_t padding = 0;  // "=" seen in the current quantum
  bool ended = false;  // a padded quantum closed the data
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return std::unexpected(makeError(fmt::format("illegal base64 data at input byte {}", i)));
    if (c == '=') {
      if (have < 2) return std::unexpected(makeError(fmt::format("illegal base64 data at input byte {}", i)));
      ++padding;
      quad[have++] = 0;
    } else {
      int v = value(c);
      if (v < 0 || padding > 0)
        return std::unexpected(makeError(fmt::format("illegal base64 data at input byte {}", i)));
      quad[have++] = static_cast<unsigned>(v);
    }
    if (have == 4) {
      unsigned bits = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(bits >> 16));
      if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
      ended = padding > 0;
      have = 0;
      padding = 0;
    }
  }
  if (have != 0)
    return std::unexpected(makeError(fmt::format("illegal base64 data at input byte {}", text.size())));
  return out;
}
