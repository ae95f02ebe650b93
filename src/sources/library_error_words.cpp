#include "sources/library_error_words.h"

#include <curl/curl.h>
#include <mariadb/errmsg.h>
#include <mariadb/mysqld_error.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/text.h"

namespace tidewell {

namespace {

constexpr const char* kMysqlGeneral = "数据库操作失败";
constexpr const char* kCurlGeneral = "网络请求失败";
constexpr const char* kUrlGeneral = "网址无效";

constexpr const char* kMysqlCannotConnect = "无法连接到数据库服务器";
constexpr const char* kMysqlConnectTimedOut = "连接数据库服务器超时，服务器无响应";
constexpr const char* kMysqlConnectionLost = "与数据库服务器的连接已断开";
constexpr const char* kMysqlNoAnswer = "数据库服务器无响应，等待超时";

struct MysqlWords {
  unsigned int code;
  const char* words;
  // Said instead when the system error at the end of the library's text is a time-out; null
  // where the code says everything.
  const char* timed_out_words;
};

// Connector/C's codes first, then the server's. A read that times out is reported as a lost
// connection (2013), with the system's time-out number at the end only while connecting.
constexpr MysqlWords kMysqlWords[] = {
    {CR_SOCKET_CREATE_ERROR, "无法建立网络连接", nullptr},
    {CR_CONNECTION_ERROR, kMysqlCannotConnect, kMysqlConnectTimedOut},
    {CR_CONN_HOST_ERROR, kMysqlCannotConnect, kMysqlConnectTimedOut},
    {CR_IPSOCK_ERROR, "无法建立网络连接", nullptr},
    {CR_UNKNOWN_HOST, "无法解析数据库服务器的地址，请检查主机名", nullptr},
    {CR_SERVER_GONE_ERROR, kMysqlConnectionLost, nullptr},
    {CR_VERSION_ERROR, "数据库服务器的协议版本不受支持", nullptr},
    {CR_OUT_OF_MEMORY, "内存不足", nullptr},
    {CR_WRONG_HOST_INFO, "数据库服务器的地址无效", nullptr},
    {CR_SERVER_HANDSHAKE_ERR, "与数据库服务器握手失败", nullptr},
    {CR_SERVER_LOST, kMysqlConnectionLost, kMysqlNoAnswer},
    {CR_CANT_READ_CHARSET, "数据库连接的字符集无法使用", nullptr},
    {CR_NET_PACKET_TOO_LARGE, "数据库的数据包超过大小限制", nullptr},
    // Also a read that times out on a connection over TLS: "TLS/SSL error: Connection timed out (110)".
    {CR_SSL_CONNECTION_ERROR, "与数据库服务器建立安全连接（TLS）失败", kMysqlNoAnswer},
    {CR_MALFORMED_PACKET, "数据库服务器的回应无法识别", nullptr},
    {CR_CONN_UNKNOWN_PROTOCOL, "数据库的连接方式不受支持", nullptr},
    {CR_SECURE_AUTH, "数据库服务器使用旧式密码验证，已拒绝连接", nullptr},
    {CR_SERVER_LOST_EXTENDED, kMysqlConnectionLost, kMysqlNoAnswer},
    {CR_AUTH_PLUGIN_CANNOT_LOAD, "数据库服务器要求的登录验证方式不受支持", nullptr},
    {CR_AUTH_PLUGIN_ERR, "数据库登录验证失败", nullptr},
    {CR_PLUGIN_NOT_ALLOWED, "数据库服务器要求的登录验证方式未被允许", nullptr},
    {CR_ERR_NET_READ, "读取数据库服务器的数据失败", kMysqlNoAnswer},
    {CR_ERR_NET_WRITE, "向数据库服务器发送数据失败", nullptr},

    {ER_CON_COUNT_ERROR, "数据库服务器的连接数已满", nullptr},
    {ER_OUT_OF_RESOURCES, "数据库服务器资源不足", nullptr},
    {ER_HANDSHAKE_ERROR, "与数据库服务器握手失败", nullptr},
    {ER_DBACCESS_DENIED_ERROR, "数据库拒绝访问：该用户无权使用此数据库", nullptr},
    {ER_ACCESS_DENIED_ERROR, "数据库拒绝登录：用户名或密码错误", nullptr},
    {ER_ACCESS_DENIED_NO_PASSWORD_ERROR, "数据库拒绝登录：用户名或密码错误", nullptr},
    {ER_BAD_DB_ERROR, "数据库不存在，请检查数据库名称", nullptr},
    {ER_SERVER_SHUTDOWN, "数据库服务器正在关闭", nullptr},
    {ER_BAD_FIELD_ERROR, "数据表中缺少所需的字段", nullptr},
    {ER_HOST_IS_BLOCKED, "本机连接出错次数过多，已被数据库服务器封锁", nullptr},
    {ER_HOST_NOT_PRIVILEGED, "数据库服务器不允许本机连接", nullptr},
    {ER_TABLEACCESS_DENIED_ERROR, "数据库拒绝访问：该用户无权读取数据表", nullptr},
    {ER_COLUMNACCESS_DENIED_ERROR, "数据库拒绝访问：该用户无权读取数据表", nullptr},
    {ER_NO_SUCH_TABLE, "数据表不存在", nullptr},
    {ER_NET_READ_ERROR, "数据库服务器读取数据失败", nullptr},
    {ER_NET_READ_INTERRUPTED, "数据库服务器读取数据超时", nullptr},
    {ER_NET_ERROR_ON_WRITE, "数据库服务器发送数据失败", nullptr},
    {ER_NET_WRITE_INTERRUPTED, "数据库服务器发送数据超时", nullptr},
    {ER_TOO_MANY_USER_CONNECTIONS, "该数据库用户的连接数已满", nullptr},
    {ER_LOCK_WAIT_TIMEOUT, "数据库忙，等待锁超时", nullptr},
    {ER_USER_LIMIT_REACHED, "该数据库用户已达到使用限额", nullptr},
    {ER_SPECIFIC_ACCESS_DENIED_ERROR, "数据库拒绝访问：该用户权限不足", nullptr},
    {ER_NOT_SUPPORTED_AUTH_MODE, "数据库服务器要求的登录验证方式不受支持", nullptr},
    {ER_QUERY_INTERRUPTED, "数据库查询被中断", nullptr},
    {ER_MUST_CHANGE_PASSWORD_LOGIN, "数据库用户的密码已过期，需要修改", nullptr},
    {ER_CONNECTION_KILLED, "数据库连接已被服务器终止", nullptr},
    {ER_STATEMENT_TIMEOUT, "数据库查询超过时间限制", nullptr},
};

constexpr const char* kCurlCertificateUntrusted = "服务器证书不受信任，无法确认服务器的身份";
// The code of a refused certificate before libcurl 7.62, which a build as old still returns.
constexpr int kCurlOldCertificateRefused = 51;

struct CurlWords {
  int code;
  const char* words;
};

constexpr CurlWords kCurlWords[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "网址的协议不受支持"},
    {CURLE_FAILED_INIT, "网络组件初始化失败"},
    {CURLE_URL_MALFORMAT, "网址格式错误"},
    {CURLE_COULDNT_RESOLVE_PROXY, "无法解析代理服务器的名称"},
    {CURLE_COULDNT_RESOLVE_HOST, "无法解析服务器的名称，请检查网址和网络是否连通"},
    {CURLE_COULDNT_CONNECT, "无法连接到服务器"},
    {CURLE_WEIRD_SERVER_REPLY, "服务器的回应无法识别"},
    {CURLE_HTTP2, "服务器的回应无法识别"},
    {CURLE_PARTIAL_FILE, "服务器的回应不完整，传输中途断开"},
    {CURLE_WRITE_ERROR, "接收的数据无法保存"},
    {CURLE_READ_ERROR, "要发送的数据无法读取"},
    {CURLE_OUT_OF_MEMORY, "内存不足"},
    {CURLE_OPERATION_TIMEDOUT, "连接超时，服务器无响应"},
    {CURLE_SSL_CONNECT_ERROR, "安全连接（TLS）握手失败"},
    {CURLE_ABORTED_BY_CALLBACK, "网络请求已中止"},
    {CURLE_INTERFACE_FAILED, "无法使用指定的网络接口"},
    {CURLE_TOO_MANY_REDIRECTS, "服务器转向次数过多"},
    {kCurlOldCertificateRefused, kCurlCertificateUntrusted},
    {CURLE_GOT_NOTHING, "服务器没有返回任何内容就断开了连接"},
    {CURLE_SEND_ERROR, "发送数据失败，连接已中断"},
    {CURLE_RECV_ERROR, "接收数据失败，连接已中断"},
    {CURLE_SSL_CERTPROBLEM, "本机的客户端证书无法使用"},
    {CURLE_SSL_CIPHER, "无法使用要求的加密算法"},
    {CURLE_PEER_FAILED_VERIFICATION, kCurlCertificateUntrusted},
    {CURLE_BAD_CONTENT_ENCODING, "服务器回应的内容编码无法识别"},
    {CURLE_FILESIZE_EXCEEDED, "服务器的回应超过大小限制"},
    {CURLE_SSL_CACERT_BADFILE, "无法读取受信任的证书列表"},
    {CURLE_SSL_SHUTDOWN_FAILED, "安全连接（TLS）关闭失败"},
    {CURLE_SSL_CRL_BADFILE, "无法读取证书吊销列表"},
    {CURLE_SSL_ISSUER_ERROR, "服务器证书的签发机构不符"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "服务器证书的公钥与要求的不符"},
    {CURLE_SSL_INVALIDCERTSTATUS, "服务器证书的吊销状态无法确认"},
    {CURLE_HTTP2_STREAM, "服务器的回应无法识别"},
    {CURLE_PROXY, "代理服务器出错"},
    {CURLE_SSL_CLIENTCERT, "服务器要求客户端证书"},
};

struct CertificateWords {
  const char* marker;  // lower case, as found in OpenSSL's or Schannel's text
  const char* words;
};

constexpr const char* kRevocationUnknown = "无法检查服务器证书是否已被吊销";
constexpr const char* kCertificateOutOfDate = "服务器证书已过期或尚未生效，请检查电脑的日期和时间";
constexpr const char* kCertificateOtherName = "服务器证书与网址中的名称不符";

// What a refused handshake's text says about the certificate, in OpenSSL's words (Linux) and
// in Schannel's (Windows, its status names and numbers, since the system's own words may be in
// any language). A café's computer with a wrong clock and a firewall that keeps the revocation
// lists out are the usual causes, so they get their own sentences.
constexpr CertificateWords kCertificateWords[] = {
    {"80092012", kRevocationUnknown},  // CRYPT_E_NO_REVOCATION_CHECK
    {"80092013", kRevocationUnknown},  // CRYPT_E_REVOCATION_OFFLINE
    {"revocation_status_unknown", kRevocationUnknown},
    {"offline_revocation", kRevocationUnknown},
    {"unable to get certificate crl", kRevocationUnknown},
    {"80092010", "服务器证书已被吊销"},  // CRYPT_E_REVOKED
    {"revoked", "服务器证书已被吊销"},
    {"expired", kCertificateOutOfDate},
    {"not yet valid", kCertificateOutOfDate},
    {"not_time_valid", kCertificateOutOfDate},
    {"target host name", kCertificateOtherName},
    {"wrong_principal", kCertificateOtherName},
    {"cn_no_match", kCertificateOtherName},
    {"failed to match connection hostname", kCertificateOtherName},
};

struct DatabaseTlsWords {
  const char* marker;  // lower case, as found in Connector/C's text over OpenSSL or Schannel
  const char* words;
  bool certificate;  // the certificate was refused, not TLS itself missing or broken
};

constexpr const char* kDatabaseCertificateUntrusted = "服务器证书不受信任，无法确认服务器的身份";
constexpr const char* kDatabaseCertificateOtherName = "服务器证书与所连接的服务器名称不符";

// What Connector/C says when a TLS set-up fails (2026). Over OpenSSL (Linux) the certificate
// checks speak OpenSSL's words and the name check its own; over Schannel (Windows) the status
// names and numbers appear, since the system's words may be in any language. The time and
// revocation failures share the back office's sentences (kCertificateWords).
constexpr DatabaseTlsWords kDatabaseTlsWords[] = {
    {"ssl is required", "服务器不支持 TLS 加密连接", false},
    {"validation of ssl server certificate failed", kDatabaseCertificateOtherName, true},
    {"hostname mismatch", kDatabaseCertificateOtherName, true},
    {"cn_no_match", kDatabaseCertificateOtherName, true},
    {"800b010f", kDatabaseCertificateOtherName, true},  // CERT_E_CN_NO_MATCH
    {"wrong_principal", kDatabaseCertificateOtherName, true},
    {"80090322", kDatabaseCertificateOtherName, true},  // SEC_E_WRONG_PRINCIPAL
    {"self-signed", kDatabaseCertificateUntrusted, true},
    {"self signed", kDatabaseCertificateUntrusted, true},
    {"unable to get local issuer", kDatabaseCertificateUntrusted, true},
    {"unable to get issuer", kDatabaseCertificateUntrusted, true},
    {"unable to verify the first certificate", kDatabaseCertificateUntrusted, true},
    {"certificate verify failed", kDatabaseCertificateUntrusted, true},
    {"untrusted", kDatabaseCertificateUntrusted, true},
    {"not trusted", kDatabaseCertificateUntrusted, true},
    {"800b0109", kDatabaseCertificateUntrusted, true},  // CERT_E_UNTRUSTEDROOT
    {"80090325", kDatabaseCertificateUntrusted, true},  // SEC_E_UNTRUSTED_ROOT
};

struct UrlWords {
  int code;
  const char* words;
};

constexpr UrlWords kUrlWords[] = {
    {CURLUE_MALFORMED_INPUT, "网址格式错误"},
    {CURLUE_BAD_PORT_NUMBER, "网址中的端口无效"},
    {CURLUE_UNSUPPORTED_SCHEME, "网址的协议不受支持"},
    {CURLUE_URLDECODE, "网址中含有无法解码的字符"},
    {CURLUE_OUT_OF_MEMORY, "内存不足"},
    {CURLUE_NO_SCHEME, "网址缺少协议，应以 http:// 或 https:// 开头"},
    {CURLUE_BAD_SCHEME, "网址缺少协议，应以 http:// 或 https:// 开头"},
    {CURLUE_NO_HOST, "网址中缺少服务器名"},
    {CURLUE_BAD_HOSTNAME, "网址中的服务器名无效"},
    {CURLUE_BAD_IPV6, "网址中的 IPv6 地址无效"},
    {CURLUE_BAD_SLASHES, "网址中的斜杠有误"},
    {CURLUE_BAD_LOGIN, "网址中的用户名或密码部分无效"},
    {CURLUE_BAD_USER, "网址中的用户名或密码部分无效"},
    {CURLUE_BAD_PASSWORD, "网址中的用户名或密码部分无效"},
    {CURLUE_BAD_PATH, "网址的路径中含有不允许的字符"},
    {CURLUE_BAD_QUERY, "网址的参数中含有不允许的字符"},
    {CURLUE_BAD_FRAGMENT, "网址中含有不允许的字符"},
    {CURLUE_LACKS_IDN, "网址中的中文域名不受支持"},
};

template <typename Entry, size_t N, typename Code>
const Entry* Find(const Entry (&table)[N], Code code) {
  for (const Entry& entry : table) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// A time-out is ETIMEDOUT in the C library's numbers and WSAETIMEDOUT in Winsock's, which the
// Windows build may report instead.
constexpr int kWinsockTimedOut = 10060;

// The system error Connector/C puts at the end of its text, "… (110)" or "…, system error: 110".
std::optional<int> TrailingSystemError(std::string_view text) {
  while (!text.empty() && (text.back() == ')' || text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (start == text.size() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool SaysTimedOut(std::string_view library_text) {
  const auto system_error = TrailingSystemError(library_text);
  return system_error == ETIMEDOUT || system_error == kWinsockTimedOut;
}

bool IsTlsCode(int curl_code) {
  return curl_code == CURLE_SSL_CONNECT_ERROR || curl_code == kCurlOldCertificateRefused ||
         curl_code == CURLE_PEER_FAILED_VERIFICATION;
}

const char* CertificateWordsIn(std::string_view library_text) {
  const std::string lower = ToLowerAscii(library_text);
  for (const auto& known : kCertificateWords) {
    if (lower.find(known.marker) != std::string::npos) return known.words;
  }
  return nullptr;
}

const DatabaseTlsWords* DatabaseTlsWordsIn(std::string_view library_text) {
  const std::string lower = ToLowerAscii(library_text);
  for (const auto& known : kDatabaseTlsWords) {
    if (lower.find(known.marker) != std::string::npos) return &known;
  }
  return nullptr;
}

}  // namespace

std::string MysqlErrorWords(unsigned int code, std::string_view library_text) {
  const MysqlWords* known = Find(kMysqlWords, code);
  const char* words = kMysqlGeneral;
  if (known != nullptr) {
    words = known->timed_out_words != nullptr && SaysTimedOut(library_text) ? known->timed_out_words : known->words;
  }
  if (code == CR_SSL_CONNECTION_ERROR && !SaysTimedOut(library_text)) {
    if (const DatabaseTlsWords* tls = DatabaseTlsWordsIn(library_text)) words = tls->words;
    else if (const char* certificate = CertificateWordsIn(library_text)) words = certificate;
  }
  return fmt::format("{} ({})", words, code);
}

bool MysqlErrorIsCertificateRefusal(unsigned int code, std::string_view library_text) {
  if (code != CR_SSL_CONNECTION_ERROR || SaysTimedOut(library_text)) return false;
  if (const DatabaseTlsWords* tls = DatabaseTlsWordsIn(library_text)) return tls->certificate;
  return CertificateWordsIn(library_text) != nullptr;
}

bool MysqlErrorIsTimeOut(unsigned int code, std::string_view library_text) {
  const MysqlWords* known = Find(kMysqlWords, code);
  return known != nullptr && known->timed_out_words != nullptr && SaysTimedOut(library_text);
}

std::string CurlErrorWords(int curl_code, std::string_view library_text) {
  const CurlWords* known = Find(kCurlWords, curl_code);
  const char* words = known != nullptr ? known->words : kCurlGeneral;
  if (IsTlsCode(curl_code)) {
    if (const char* certificate = CertificateWordsIn(library_text)) words = certificate;
  }
  return fmt::format("{} ({})", words, curl_code);
}

std::string CurlUrlErrorWords(int url_code) {
  const UrlWords* known = Find(kUrlWords, url_code);
  return fmt::format("{} ({})", known != nullptr ? known->words : kUrlGeneral, url_code);
}

}  // namespace tidewell
