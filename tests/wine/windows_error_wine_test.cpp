// Windows error codes in words, with their number and kind: the WinHTTP codes a café meets,
// system codes from Windows' own table, codes nobody knows; and WinHTTP's failures as a
// download meets them.

#include "local_http_server.h"
#include "wine_check.h"

#include "common/platform/windows/windows_error.h"
#include "desktop/platform/windows/winhttp_get.h"

namespace tidewell {

namespace {

std::string KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kFailed: return "kFailed";
    case ErrorKind::kNotFound: return "kNotFound";
    case ErrorKind::kUnavailable: return "kUnavailable";
    case ErrorKind::kTimedOut: return "kTimedOut";
    case ErrorKind::kInvalidInput: return "kInvalidInput";
    case ErrorKind::kRefused: return "kRefused";
    case ErrorKind::kTooLarge: return "kTooLarge";
  }
  return "?";
}

bool HasChinese(const std::string& text) {
  for (wchar_t c : Widen(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

}  // namespace

WINE_CASE(windows_error, codes_in_words_with_their_number_and_kind) {
  struct Case {
    DWORD code;
    const char* text;  // the whole text, or null where Windows' own words are taken
    ErrorKind kind;
  };
  const Case cases[] = {
      {12002, "网络请求超时，服务器在限定时间内没有回应 (12002)", ErrorKind::kTimedOut},
      {12007, "无法解析服务器的名称，请检查网络是否连通 (12007)", ErrorKind::kUnavailable},
      {12029, "无法连接到服务器 (12029)", ErrorKind::kUnavailable},
      {12030, "与服务器的连接中断 (12030)", ErrorKind::kUnavailable},
      {12175, "安全连接（TLS）失败：服务器证书无效或无法建立加密连接 (12175)", ErrorKind::kFailed},
      {12037, "服务器证书已过期或尚未生效，请检查电脑的日期和时间 (12037)", ErrorKind::kFailed},
      {12045, "服务器证书不是受信任的机构签发的 (12045)", ErrorKind::kFailed},
      {12152, "服务器的回应无法识别 (12152)", ErrorKind::kInvalidInput},
      // In WinHTTP's range, known to nobody: still says it was the network request.
      {12199, "网络请求失败 (12199)", ErrorKind::kFailed},
      {WAIT_TIMEOUT, "等待超时 (258)", ErrorKind::kTimedOut},
      {WSAETIMEDOUT, "连接超时，对方没有回应 (10060)", ErrorKind::kTimedOut},
      // Not a code Windows has: says it is the system's.
      {0x0003FFFF, "系统错误 (262143)", ErrorKind::kFailed},
      // Windows' own words, with our kind.
      {ERROR_FILE_NOT_FOUND, nullptr, ErrorKind::kNotFound},
      {ERROR_ACCESS_DENIED, nullptr, ErrorKind::kRefused},
      {ERROR_DISK_FULL, nullptr, ErrorKind::kTooLarge},
      {WSAECONNREFUSED, nullptr, ErrorKind::kUnavailable},
      {ERROR_INVALID_PARAMETER, nullptr, ErrorKind::kFailed},
  };
  for (const auto& c : cases) {
    Error error = WindowsError(c.code);
    CHECK_EQ(error.Message(), WindowsErrorText(c.code));
    CHECK_EQ(fmt::format("{}: {}", c.code, KindName(error.kind)), fmt::format("{}: {}", c.code, KindName(c.kind)));
    if (c.text != nullptr) {
      CHECK_EQ(error.Message(), std::string(c.text));
      continue;
    }
    // Windows' text, trimmed of its full stop and line break, then the number.
    const std::string suffix = fmt::format(" ({})", c.code);
    std::string message = error.Message();
    REQUIRE(message.ends_with(suffix));
    std::string words = message.substr(0, message.size() - suffix.size());
    CHECK_EQ(fmt::format("{}: {}", c.code, words.empty() || words == "系统错误"), fmt::format("{}: false", c.code));
    CHECK(!words.ends_with(".") && !words.ends_with("。") && words.find('\n') == std::string::npos);
  }
  // Where Windows has the words in Chinese they are taken, else its own language.
  std::printf("    system text: %s\n", WindowsErrorText(ERROR_FILE_NOT_FOUND).c_str());
  LANGID chinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
  wchar_t probe[256];
  bool windows_has_chinese = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            ERROR_FILE_NOT_FOUND, chinese, probe, 256, nullptr) > 0;
  CHECK_EQ(HasChinese(WindowsErrorText(ERROR_FILE_NOT_FOUND)), windows_has_chinese);
  // HRESULTs keep their hexadecimal form.
  CHECK(WindowsErrorText(0x80004005).ends_with(" (0x80004005)"));
}

WINE_CASE(windows_error, winhttp_failures_say_what_failed) {
  // Nothing listens: WinHTTP cannot connect.
  auto refused =
      WinHttpGet::Start(L"http://127.0.0.1:" + std::to_wstring(ClosedLocalPort()) + L"/x", std::chrono::seconds(20));
  REQUIRE(!refused);
  CHECK_EQ(refused.error().Message(), std::string("无法连接到服务器 (12029)"));
  CHECK_EQ(KindName(refused.error().kind), std::string("kUnavailable"));

  // The whole exchange's limit used up before a step: WinHTTP's time-out, as WinHTTP reports
  // a step that ran out of it.
  auto late = WinHttpGet::Start(L"http://127.0.0.1:" + std::to_wstring(ClosedLocalPort()) + L"/x",
                                std::chrono::milliseconds(0));
  REQUIRE(!late);
  CHECK_EQ(late.error().Message(), std::string("网络请求超时，服务器在限定时间内没有回应 (12002)"));
  CHECK_EQ(KindName(late.error().kind), std::string("kTimedOut"));

  // Not an address at all.
  auto invalid = WinHttpGet::Start(L"no address", std::chrono::seconds(5));
  REQUIRE(!invalid);
  CHECK_EQ(KindName(invalid.error().kind), std::string("kInvalidInput"));
  CHECK(invalid.error().Message().find("Windows error") == std::string::npos);
}

}  // namespace tidewell
