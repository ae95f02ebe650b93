#include "common/platform/windows/windows_error.h"

#include <winhttp.h>

#include <fmt/format.h>

#include "common/platform/windows/utf16.h"

namespace tidewell {

namespace {

struct KnownCode {
  DWORD code;
  ErrorKind kind;
  // Our own sentence, or null where Windows' text says it well enough.
  const char* words;
};

// WinHTTP's codes are not in the system's message table, and winhttp.dll's own texts are in
// English on most cafés' machines: the ones a café meets get a sentence that says what to
// look at, as do the two time-outs not every Windows has words for. The other system codes
// here only get their kind.
constexpr KnownCode kKnownCodes[] = {
    {ERROR_WINHTTP_TIMEOUT, ErrorKind::kTimedOut, "网络请求超时，服务器在限定时间内没有回应"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, ErrorKind::kUnavailable, "无法解析服务器的名称，请检查网络是否连通"},
    {ERROR_WINHTTP_CANNOT_CONNECT, ErrorKind::kUnavailable, "无法连接到服务器"},
    {ERROR_WINHTTP_CONNECTION_ERROR, ErrorKind::kUnavailable, "与服务器的连接中断"},
    {ERROR_WINHTTP_INVALID_URL, ErrorKind::kInvalidInput, "网址无效"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, ErrorKind::kInvalidInput, "网址的协议不受支持"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ErrorKind::kInvalidInput, "服务器的回应无法识别"},
    {ERROR_WINHTTP_REDIRECT_FAILED, ErrorKind::kFailed, "服务器的转向无法跟随"},
    {ERROR_WINHTTP_SECURE_FAILURE, ErrorKind::kFailed, "安全连接（TLS）失败：服务器证书无效或无法建立加密连接"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, ErrorKind::kFailed, "安全连接（TLS）建立失败"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, ErrorKind::kFailed, "服务器证书已过期或尚未生效，请检查电脑的日期和时间"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, ErrorKind::kFailed, "服务器证书与网址中的名称不符"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, ErrorKind::kFailed, "服务器证书不是受信任的机构签发的"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, ErrorKind::kFailed, "服务器证书无效"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, ErrorKind::kFailed, "无法检查服务器证书是否已被吊销"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, ErrorKind::kFailed, "服务器证书已被吊销"},

    {WAIT_TIMEOUT, ErrorKind::kTimedOut, "等待超时"},
    {ERROR_TIMEOUT, ErrorKind::kTimedOut, nullptr},
    {ERROR_SEM_TIMEOUT, ErrorKind::kTimedOut, nullptr},
    {WSAETIMEDOUT, ErrorKind::kTimedOut, "连接超时，对方没有回应"},
    {ERROR_NETWORK_UNREACHABLE, ErrorKind::kUnavailable, nullptr},
    {ERROR_HOST_UNREACHABLE, ErrorKind::kUnavailable, nullptr},
    {ERROR_CONNECTION_REFUSED, ErrorKind::kUnavailable, nullptr},
    {ERROR_CONNECTION_ABORTED, ErrorKind::kUnavailable, nullptr},
    {ERROR_NETNAME_DELETED, ErrorKind::kUnavailable, nullptr},
    {WSAENETDOWN, ErrorKind::kUnavailable, nullptr},
    {WSAENETUNREACH, ErrorKind::kUnavailable, nullptr},
    {WSAENETRESET, ErrorKind::kUnavailable, nullptr},
    {WSAECONNABORTED, ErrorKind::kUnavailable, nullptr},
    {WSAECONNRESET, ErrorKind::kUnavailable, nullptr},
    {WSAECONNREFUSED, ErrorKind::kUnavailable, nullptr},
    {WSAEHOSTDOWN, ErrorKind::kUnavailable, nullptr},
    {WSAEHOSTUNREACH, ErrorKind::kUnavailable, nullptr},
    {WSAHOST_NOT_FOUND, ErrorKind::kUnavailable, nullptr},
    {WSATRY_AGAIN, ErrorKind::kUnavailable, nullptr},
    {ERROR_FILE_NOT_FOUND, ErrorKind::kNotFound, nullptr},
    {ERROR_PATH_NOT_FOUND, ErrorKind::kNotFound, nullptr},
    {ERROR_INVALID_DRIVE, ErrorKind::kNotFound, nullptr},
    {ERROR_MOD_NOT_FOUND, ErrorKind::kNotFound, nullptr},
    {ERROR_ACCESS_DENIED, ErrorKind::kRefused, nullptr},
    {ERROR_SHARING_VIOLATION, ErrorKind::kRefused, nullptr},
    {ERROR_LOCK_VIOLATION, ErrorKind::kRefused, nullptr},
    {ERROR_WRITE_PROTECT, ErrorKind::kRefused, nullptr},
    {ERROR_DISK_FULL, ErrorKind::kTooLarge, nullptr},
    {ERROR_HANDLE_DISK_FULL, ErrorKind::kTooLarge, nullptr},
    {ERROR_FILENAME_EXCED_RANGE, ErrorKind::kTooLarge, nullptr},
};

const KnownCode* FindKnown(DWORD code) {
  for (const auto& known : kKnownCodes) {
    if (known.code == code) return &known;
  }
  return nullptr;
}

// WinHTTP's block of codes, with the room its header leaves for more.
bool IsWinHttpCode(DWORD code) { return code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_BASE + 199; }

// winhttp.dll as a source of texts only; loaded once and kept for the life of the process.
HMODULE WinHttpMessages() {
  static const HMODULE module = [] {
    if (HMODULE loaded = GetModuleHandleW(L"winhttp.dll")) return loaded;
    return LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }();
  return module;
}

std::string FormatFrom(HMODULE module, DWORD code, LANGID language) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = ToUtf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // Message tables end their texts with a full stop and a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.ends_with("。")) text.resize(text.size() - std::string_view("。").size());
  return text;
}

// Windows' text in Chinese where its message table has that language, else in Windows' own.
std::string SystemText(DWORD code) {
  HMODULE module = nullptr;
  if (IsWinHttpCode(code)) {
    module = WinHttpMessages();
    if (module == nullptr) return {};
  }
  std::string text = FormatFrom(module, code, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  if (text.empty()) text = FormatFrom(module, code, 0);
  return text;
}

}  // namespace

std::string WindowsErrorText(DWORD code) {
  // HRESULTs read better in hexadecimal, as Windows documents them.
  std::string number = code >= 0x80000000u ? fmt::format("0x{:08X}", code) : fmt::format("{}", code);
  const KnownCode* known = FindKnown(code);
  std::string words = known != nullptr && known->words != nullptr ? known->words : SystemText(code);
  if (words.empty()) words = IsWinHttpCode(code) ? "网络请求失败" : "系统错误";
  return fmt::format("{} ({})", words, number);
}

ErrorKind WindowsErrorKind(DWORD code) {
  const KnownCode* known = FindKnown(code);
  return known != nullptr ? known->kind : ErrorKind::kFailed;
}

Error WindowsError(DWORD code) { return MakeError(WindowsErrorText(code), WindowsErrorKind(code)); }

Error WindowsError(DWORD code, std::string_view operation, std::string_view path) {
  int errnum = EIO;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: errnum = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errnum = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errnum = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errnum = ENOSPC; break;
  }
  return Error{{}, fmt::format("{} {}: {}", operation, path, WindowsErrorText(code)), errnum, KindOfErrno(errnum)};
}

}  // namespace tidewell
