// Base64 encoding through CryptoAPI: standard alphabet, padding, no line breaks, the same
// bytes the OpenSSL build writes.

#include <windows.h>

#include <wincrypt.h>

#include "config/crypto.h"

namespace tidewell {

std::string Base64Encode(std::string_view bytes) {
  // CryptBinaryToStringA refuses an empty input; its encoding is empty anyway.
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = 0;
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
  // The size asked for counts the terminating NUL; the second call's answer does not.
  std::string out(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &size)) return {};
  out.resize(size);
  return out;
}

}  // namespace tidewell
