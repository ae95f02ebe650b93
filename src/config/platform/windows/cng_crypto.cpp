// AES-256-GCM sealing and the SHA-256 key derivation through Windows CNG (bcrypt), byte for
// byte what the OpenSSL build produces and accepts: a file sealed on one system opens on the
// other.

#include "config/crypto.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <memory>

namespace {

// NTSTATUS: negative values are errors, the rest success or information.
bool succeeded(NTSTATUS status) { return status >= 0; }

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct KeyCloser {
  void operator()(BCRYPT_KEY_HANDLE handle) const { BCryptDestroyKey(handle); }
};
struct HashCloser {
  void operator()(BCRYPT_HASH_HANDLE handle) const { BCryptDestroyHash(handle); }
};
// The BCRYPT handles are all void*.
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;
using Key = std::unique_ptr<void, KeyCloser>;
using Hash = std::unique_ptr<void, HashCloser>;

// CNG takes its inputs through non-const pointers but never writes them.
PUCHAR bytesOf(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR bytesOf(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

Algorithm openAlgorithm(const wchar_t* id) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0))) return nullptr;
  return Algorithm(handle);
}

// A key object for AES-256-GCM from the 32 raw key bytes; null when CNG refuses them.
Key gcmKey(const Algorithm& aes, std::string& rawKey) {
  if (!aes) return nullptr;
  auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
  if (!succeeded(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                   static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)))
    return nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!succeeded(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, bytesOf(rawKey),
                                            static_cast<ULONG>(rawKey.size()), 0)))
    return nullptr;
  return Key(handle);
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(PUCHAR nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = GcmNonceSize;
  info.pbTag = tag;
  info.cbTag = GcmTagSize;
  return info;
}

}  // namespace

// Should CNG fail to hash (it has no reason to), the key is empty, and no cipher accepts an
// empty key: sealing and opening then fail with their own texts.
std::string generateKey(std::string_view passphrase) {
  Algorithm sha256 = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
  if (!sha256) return {};
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (!succeeded(BCryptCreateHash(sha256.get(), &handle, nullptr, 0, nullptr, 0, 0))) return {};
  Hash hash(handle);
  std::string digest(32, '\0');
  if (passphrase.size() > ULONG_MAX ||
      !succeeded(BCryptHashData(hash.get(), bytesOf(passphrase), static_cast<ULONG>(passphrase.size()), 0)) ||
      !succeeded(BCryptFinishHash(hash.get(), bytesOf(digest), static_cast<ULONG>(digest.size()), 0)))
    return {};
  return digest;
}

Result<std::string> encryptData(std::string_view plain, std::string_view passphrase) {
  std::string rawKey = generateKey(passphrase);
  std::string out(GcmNonceSize + plain.size() + GcmTagSize, '\0');
  PUCHAR o = bytesOf(out);
  if (!succeeded(BCryptGenRandom(nullptr, o, GcmNonceSize, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::unexpected(makeError("随机数生成失败"));
  if (plain.size() > ULONG_MAX - GcmNonceSize - GcmTagSize)
    return std::unexpected(makeError("cipher: encryption failed"));
  const auto n = static_cast<ULONG>(plain.size());

  Algorithm aes = openAlgorithm(BCRYPT_AES_ALGORITHM);
  Key key = gcmKey(aes, rawKey);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = gcmInfo(o, o + GcmNonceSize + n);
  ULONG written = 0;
  if (!key ||
      !succeeded(BCryptEncrypt(key.get(), bytesOf(plain), n, &info, nullptr, 0, o + GcmNonceSize, n, &written, 0)) ||
      written != n)
    return std::unexpected(makeError("cipher: encryption failed"));
  return out;
}

Result<std::string> decryptData(std::string_view sealed, std::string_view passphrase) {
  std::string rawKey = generateKey(passphrase);
  if (sealed.size() < GcmNonceSize) return std::unexpected(makeError("加密数据太短"));
  // What follows the nonce must at least hold the tag.
  if (sealed.size() < GcmNonceSize + GcmTagSize || sealed.size() > ULONG_MAX)
    return std::unexpected(makeError("cipher: message authentication failed"));
  const auto n = static_cast<ULONG>(sealed.size() - GcmNonceSize - GcmTagSize);

  Algorithm aes = openAlgorithm(BCRYPT_AES_ALGORITHM);
  Key key = gcmKey(aes, rawKey);
  std::string plain(n, '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = gcmInfo(bytesOf(sealed), bytesOf(sealed.substr(GcmNonceSize + n)));
  ULONG written = 0;
  // A tampered nonce, ciphertext or tag, or another passphrase, all end in a tag mismatch.
  if (!key ||
      !succeeded(BCryptDecrypt(key.get(), bytesOf(sealed.substr(GcmNonceSize)), n, &info, nullptr, 0,
                               bytesOf(plain), n, &written, 0)) ||
      written != n)
    return std::unexpected(makeError("cipher: message authentication failed"));
  return plain;
}
