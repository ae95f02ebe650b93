// AES-256-GCM sealing and the SHA-256 key derivation through Windows CNG (bcrypt), byte for
// byte what the OpenSSL build produces and accepts: a file sealed on one system opens on the
// other.

#include "config/crypto.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <memory>

namespace tidewell {

namespace {

// NTSTATUS: negative values are errors, the rest success or information.
bool Succeeded(NTSTATUS status) { return status >= 0; }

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
PUCHAR BytesOf(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR BytesOf(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

Algorithm OpenAlgorithm(const wchar_t* id) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0))) return nullptr;
  return Algorithm(handle);
}

// A key object for AES-256-GCM from the 32 raw key bytes; null when CNG refuses them.
Key GcmKey(const Algorithm& aes, std::string& raw_key) {
  if (!aes) return nullptr;
  auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
  if (!Succeeded(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                   static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)))
    return nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!Succeeded(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, BytesOf(raw_key),
                                            static_cast<ULONG>(raw_key.size()), 0)))
    return nullptr;
  return Key(handle);
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(PUCHAR nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = kGcmNonceSize;
  info.pbTag = tag;
  info.cbTag = kGcmTagSize;
  return info;
}

}  // namespace

// Should CNG fail to hash (it has no reason to), the key is empty, and no cipher accepts an
// empty key: sealing and opening then fail with their own texts.
std::string GenerateKey(std::string_view passphrase) {
  Algorithm sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  if (!sha256) return {};
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (!Succeeded(BCryptCreateHash(sha256.get(), &handle, nullptr, 0, nullptr, 0, 0))) return {};
  Hash hash(handle);
  std::string digest(32, '\0');
  if (passphrase.size() > ULONG_MAX ||
      !Succeeded(BCryptHashData(hash.get(), BytesOf(passphrase), static_cast<ULONG>(passphrase.size()), 0)) ||
      !Succeeded(BCryptFinishHash(hash.get(), BytesOf(digest), static_cast<ULONG>(digest.size()), 0)))
    return {};
  return digest;
}

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > ULONG_MAX ||
      !Succeeded(BCryptGenRandom(nullptr, BytesOf(out), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::unexpected(MakeError("随机数生成失败"));
  return out;
}

Result<std::string> EncryptData(std::string_view plain, std::string_view passphrase) {
  std::string raw_key = GenerateKey(passphrase);
  std::string out(kGcmNonceSize + plain.size() + kGcmTagSize, '\0');
  PUCHAR o = BytesOf(out);
  if (!Succeeded(BCryptGenRandom(nullptr, o, kGcmNonceSize, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::unexpected(MakeError("随机数生成失败"));
  if (plain.size() > ULONG_MAX - kGcmNonceSize - kGcmTagSize) return std::unexpected(MakeError(kSealFailedText));
  const auto n = static_cast<ULONG>(plain.size());

  Algorithm aes = OpenAlgorithm(BCRYPT_AES_ALGORITHM);
  Key key = GcmKey(aes, raw_key);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(o, o + kGcmNonceSize + n);
  ULONG written = 0;
  if (!key ||
      !Succeeded(BCryptEncrypt(key.get(), BytesOf(plain), n, &info, nullptr, 0, o + kGcmNonceSize, n, &written, 0)) ||
      written != n)
    return std::unexpected(MakeError(kSealFailedText));
  return out;
}

Result<std::string> DecryptData(std::string_view sealed, std::string_view passphrase) {
  std::string raw_key = GenerateKey(passphrase);
  if (sealed.size() < kGcmNonceSize) return std::unexpected(MakeError("加密数据太短", ErrorKind::kInvalidInput));
  // What follows the nonce must at least hold the tag.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize || sealed.size() > ULONG_MAX)
    return std::unexpected(MakeError(kUnsealFailedText, ErrorKind::kInvalidInput));
  const auto n = static_cast<ULONG>(sealed.size() - kGcmNonceSize - kGcmTagSize);

  Algorithm aes = OpenAlgorithm(BCRYPT_AES_ALGORITHM);
  Key key = GcmKey(aes, raw_key);
  std::string plain(n, '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(BytesOf(sealed), BytesOf(sealed.substr(kGcmNonceSize + n)));
  ULONG written = 0;
  // A tampered nonce, ciphertext or tag, or another passphrase, all end in a tag mismatch.
  if (!key ||
      !Succeeded(BCryptDecrypt(key.get(), BytesOf(sealed.substr(kGcmNonceSize)), n, &info, nullptr, 0, BytesOf(plain),
                               n, &written, 0)) ||
      written != n)
    return std::unexpected(MakeError(kUnsealFailedText, ErrorKind::kInvalidInput));
  return plain;
}

}  // namespace tidewell
