#pragma once
// The client libraries' failures in words a café's staff can read. Connector/C, the database
// server and libcurl report in English (and a server set to another language in that one);
// what reaches the display page, the setup page and app.log is a sentence of ours followed by
// the library's number for whoever looks further, "<words> (N)", as WindowsErrorText words
// Windows' codes. The library's own text never comes through: it is only read for what the
// number alone does not say (a time-out behind a lost connection, which check of a
// certificate failed).

#include <string>
#include <string_view>

namespace tidewell {

// A Connector/C client error (2000–2999, 5000–5999) or an error the server sent, as
// mysql_errno and mysql_error give them. The failures a café meets (the server cannot be
// reached or its name resolved, the connection lost or timed out, the login refused, a
// database or table missing, too many connections, a TLS failure) have sentences of their own;
// any other code reads "数据库操作失败 (N)".
std::string MysqlErrorWords(unsigned int code, std::string_view library_text);

// Connector/C's own words for a server that offers no TLS where TLS is required; the pool says
// the same when it finds a connection without TLS that should have had it.
inline constexpr const char* kServerWithoutTlsText = "SSL is required, but the server does not support it";

// Whether a failed TLS set-up to a database (CR_SSL_CONNECTION_ERROR) was the server's
// certificate being refused (untrusted, for another name, out of date, revoked), rather than a
// server without TLS or a handshake that broke off.
bool MysqlErrorIsCertificateRefusal(unsigned int code, std::string_view library_text);

// Whether a Connector/C failure is a time-out: the server or the way to it never answered
// (a silent link), rather than refusing or dropping the connection.
bool MysqlErrorIsTimeOut(unsigned int code, std::string_view library_text);

// A libcurl transfer failure (a CURLcode) with curl's error buffer or curl_easy_strerror. The
// failures a café meets (a name that does not resolve, no connection, a time-out, a broken or
// empty reply, a TLS handshake or a certificate refused) have sentences of their own; any other
// code reads "网络请求失败 (N)".
std::string CurlErrorWords(int curl_code, std::string_view library_text);

// Why libcurl's URL parser refused an address (a CURLUcode); any code without a sentence reads
// "网址无效 (N)".
std::string CurlUrlErrorWords(int url_code);

}  // namespace tidewell
