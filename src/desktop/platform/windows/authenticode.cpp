/*
 * Asks WinVerifyTrust whether an open file carries a valid Authenticode signature, then compares
 * the organisation named in the signer's certificate with the one publisher accepted. The trust
 * call comes twice with the same data: the first verifies and leaves state behind, the second
 * frees that state. The signer has to be read between the two, and the outcome is judged only
 * afterwards.
 */
#include "desktop/platform/windows/authenticode.h"

// windows.h must come first: the trust headers rely on its types.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <fmt/format.h>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

inline constexpr const char* kNotTrusted = "文件没有可信的数字签名: ";
inline constexpr const char* kNotMicrosoft = "签名者不是 Microsoft: ";

// The organisation of the certificate that signed the file, read from the state that a
// successful WinVerifyTrust leaves behind.
std::wstring SignerOrganisation(HANDLE state_data) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state_data);
  if (provider == nullptr) return {};
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
  PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
  if (certificate == nullptr) return {};
  wchar_t name[256] = {};
  DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME),
                                    name, static_cast<DWORD>(std::size(name)));
  // The returned length counts the terminating null, so 1 means the certificate names no
  // organisation. For "Microsoft Corporation" it is 22, and the 21 characters before the null are
  // kept.
  if (length <= 1) return {};
  return std::wstring(name, length - 1);
}

}  // namespace

Result<> VerifyMicrosoftSignature(HANDLE file, const std::wstring& path) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // Revocation is checked for the certificates of the chain except the root.
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::wstring organisation;
  if (status == ERROR_SUCCESS) organisation = SignerOrganisation(data.hWVTStateData);
  // The verification state is released on every way out.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (status != ERROR_SUCCESS) {
    return std::unexpected(WrapError(kNotTrusted, WindowsErrorText(static_cast<DWORD>(status))));
  }
  // The comparison is exact, case included. SignerOrganisation returns an empty name when it
  // fails, which cannot match and is reported as "?".
  if (organisation != kMicrosoftPublisher) {
    return std::unexpected(WrapError(kNotMicrosoft, organisation.empty() ? "?" : ToUtf8(organisation)));
  }
  return {};
}

}  // namespace tidewell
