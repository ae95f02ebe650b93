#pragma once
// AES-256-GCM sealing with a key derived from a passphrase, and standard Base64. The
// cipher, the hash, the random source and the encoder are the platform's own
// (config/platform/linux: OpenSSL; config/platform/windows: CNG and CryptoAPI).

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// The cipher's failures in our words, the same on both platforms.
inline constexpr const char* kSealFailedText = "加密运算失败";
// Wrong key or changed bytes: GCM cannot tell which.
inline constexpr const char* kUnsealFailedText = "数据校验未通过（密钥不符或文件已被改动）";

// SHA-256 of the passphrase's bytes: the 32-byte key.
std::string GenerateKey(std::string_view passphrase);

// `count` bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(size_t count);

// nonce (12 fresh random bytes) | ciphertext | tag (16 bytes).
Result<std::string> EncryptData(std::string_view plain, std::string_view passphrase);
// The inverse; a short input or a failed authentication is an error.
Result<std::string> DecryptData(std::string_view sealed, std::string_view passphrase);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding. CR and LF anywhere are skipped; any other character outside
// the alphabet, misplaced or missing padding, is an error.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tidewell
