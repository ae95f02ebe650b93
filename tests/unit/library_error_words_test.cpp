/*
 * Checks the translation of MySQL and curl failures into the Chinese sentences the staff read.
 * Tables pair a code and the library's English text with the exact words expected, since one code
 * may need different words depending on that text. A sweep over a whole range of codes then checks
 * that no library text leaks through and that the code closes the sentence. For MySQL, the same
 * table also decides what the two predicates on time-outs and certificates must answer.
 */
#include "sources/library_error_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tidewell {

namespace {

// The libraries' texts are English sentences; none of our words has a lower-case ASCII letter.
bool HasLowerCaseAscii(const std::string& s) {
  // Capitals pass, so names such as TLS may appear. The bytes of Chinese characters in UTF-8 are
  // all above ASCII and cannot fall between a and z.
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A library's error code, its text, and the words the staff read for them.
template <typename Code>
struct WordsCase {
  // The MySQL table uses unsigned int and the curl table int, matching the functions they are
  // passed to.
  Code code;
  const char* library_text;
  const char* words;
};

// Whatever the code in [first, end) and the text, the words are ours alone and end with the
// code, so the staff can quote it.
template <typename Code, typename Words>
void ExpectOurWordsWithTheNumber(Code first, Code end, const char* library_text, Words words_of) {
  // The end is not included: a call with 1000 and 6000 tries 1000 to 5999.
  for (Code code = first; code < end; ++code) {
    // The same text goes with every code, so codes without a sentence of their own are covered as
    // well.
    const std::string words = words_of(code, library_text);
    EXPECT_TRUE(words.ends_with(" (" + std::to_string(code) + ")")) << words;
    EXPECT_FALSE(HasLowerCaseAscii(words)) << words;
  }
}

}  // namespace

TEST(LibraryErrorWords, MysqlCodesBecomeSentencesWithTheirNumber) {
  // The system's error number inside the text separates the first four rows: 111 and 10061 are
  // refused connections, 110 and 10060 time-outs, on Linux and Windows. For 2013 the number counts
  // in the handshake text, where 110 is a time-out and 115 a lost connection. For 2026 the text
  // picks between certificate, missing TLS, time-out and a general handshake failure. The last row
  // has (110) in its text too, but 1064 is no connection failure, so it is not read as a time-out.
  const WordsCase<unsigned int> cases[] = {
      {2002, "Can't connect to server on '127.0.0.1' (111)", "无法连接到数据库服务器 (2002)"},
      {2003, "Can't connect to server on '127.0.0.1' (10061)", "无法连接到数据库服务器 (2003)"},
      {2002, "Can't connect to server on '192.0.2.1' (110)", "连接数据库服务器超时，服务器无响应 (2002)"},
      {2003, "Can't connect to server on '192.0.2.1' (10060)", "连接数据库服务器超时，服务器无响应 (2003)"},
      {2005, "Unknown server host 'billing' (-2)", "无法解析数据库服务器的地址，请检查主机名 (2005)"},
      {2006, "Server has gone away", "与数据库服务器的连接已断开 (2006)"},
      // A read time-out during a query says no more than a lost connection does.
      {2013, "Lost connection to server during query", "与数据库服务器的连接已断开 (2013)"},
      {2013, "Lost connection to server at 'handshake: reading initial communication packet', system error: 110",
       "数据库服务器无响应，等待超时 (2013)"},
      {2013, "Lost connection to server at 'handshake: reading initial communication packet', system error: 115",
       "与数据库服务器的连接已断开 (2013)"},
      {2026, "TLS/SSL error: unable to get local issuer certificate",
       "服务器证书不受信任，无法确认服务器的身份 (2026)"},
      {2026, "TLS/SSL error: self-signed certificate in certificate chain",
       "服务器证书不受信任，无法确认服务器的身份 (2026)"},
      {2026, "TLS/SSL error: Validation of SSL server certificate failed", "服务器证书与所连接的服务器名称不符 (2026)"},
      {2026, "TLS/SSL error: certificate has expired", "服务器证书已过期或尚未生效，请检查电脑的日期和时间 (2026)"},
      {2026, "TLS/SSL error: SSL is required, but the server does not support it", "服务器不支持 TLS 加密连接 (2026)"},
      {2026, "SSL connection error: SEC_E_UNTRUSTED_ROOT (0x80090325)",
       "服务器证书不受信任，无法确认服务器的身份 (2026)"},
      {2026, "TLS/SSL error: unexpected eof while reading", "与数据库服务器建立安全连接（TLS）失败 (2026)"},
      {2026, "TLS/SSL error: Connection timed out (110)", "数据库服务器无响应，等待超时 (2026)"},
      {2059, "Plugin caching_sha2_password could not be loaded: not found",
       "数据库服务器要求的登录验证方式不受支持 (2059)"},
      {1040, "Too many connections", "数据库服务器的连接数已满 (1040)"},
      {1044, "Access denied for user 'tidewell'@'%' to database 'nbplace2_enc'",
       "数据库拒绝访问：该用户无权使用此数据库 (1044)"},
      {1045, "Access denied for user 'tidewell_billing'@'127.0.0.1' (using password: YES)",
       "数据库拒绝登录：用户名或密码错误 (1045)"},
      {1049, "Unknown database 'nbplace'", "数据库不存在，请检查数据库名称 (1049)"},
      {1146, "Table 'nbplace2_enc.t_sys_online_user' doesn't exist", "数据表不存在 (1146)"},
      {1053, "Server shutdown in progress", "数据库服务器正在关闭 (1053)"},
      {1927, "Connection was killed", "数据库连接已被服务器终止 (1927)"},
      {1064, "You have an error in your SQL syntax; check the manual (110)", "数据库操作失败 (1064)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MysqlErrorWords(c.code, c.library_text), c.words) << c.library_text;
    // The time-outs, and only they, are told apart from a refused or lost connection.
    EXPECT_EQ(MysqlErrorIsTimeOut(c.code, c.library_text),
              std::string_view(c.words).find("超时") != std::string_view::npos)
        << c.library_text;
    // A refused certificate is told apart from a server without TLS or a broken handshake.
    EXPECT_EQ(MysqlErrorIsCertificateRefusal(c.code, c.library_text),
              std::string_view(c.words).find("证书") != std::string_view::npos)
        << c.library_text;
  }

  // The text ends in a time-out number, which tempts each code to take the time-out wording or to
  // repeat the English.
  ExpectOurWordsWithTheNumber(1000u, 6000u, "Lost connection to server, system error: 110", &MysqlErrorWords);
}

TEST(LibraryErrorWords, CurlCodesBecomeSentencesWithTheirNumber) {
  // Codes 35 and 60 appear with several texts, from OpenSSL and from Windows' schannel, because
  // the text decides which certificate sentence is used. Code 51 is always a name mismatch here,
  // and 99 has no sentence of its own and gets the general one.
  const WordsCase<int> cases[] = {
      {1, "Protocol \"ftp\" not supported", "网址的协议不受支持 (1)"},
      {3, "URL using bad/illegal format or missing URL", "网址格式错误 (3)"},
      {6, "Could not resolve host: backoffice.example", "无法解析服务器的名称，请检查网址和网络是否连通 (6)"},
      {7, "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", "无法连接到服务器 (7)"},
      {18, "transfer closed with 10 bytes remaining to read", "服务器的回应不完整，传输中途断开 (18)"},
      {28, "Operation timed out after 10001 milliseconds with 0 bytes received", "连接超时，服务器无响应 (28)"},
      {35, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443", "安全连接（TLS）握手失败 (35)"},
      {35,
       "schannel: next InitializeSecurityContext failed: Unknown error (0x80092012) - The revocation function was "
       "unable to check revocation for the certificate.",
       "无法检查服务器证书是否已被吊销 (35)"},
      {47, "Maximum (10) redirects followed", "服务器转向次数过多 (47)"},
      {51, "SSL: certificate subject name 'a.example' does not match target host name 'b.example'",
       "服务器证书与网址中的名称不符 (51)"},
      {52, "Empty reply from server", "服务器没有返回任何内容就断开了连接 (52)"},
      {55, "Send failure: Broken pipe", "发送数据失败，连接已中断 (55)"},
      {56, "Recv failure: Connection reset by peer", "接收数据失败，连接已中断 (56)"},
      {60, "SSL certificate problem: self-signed certificate", "服务器证书不受信任，无法确认服务器的身份 (60)"},
      {60,
       "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an authority that is "
       "not trusted.",
       "服务器证书不受信任，无法确认服务器的身份 (60)"},
      {60, "SSL certificate problem: certificate has expired",
       "服务器证书已过期或尚未生效，请检查电脑的日期和时间 (60)"},
      {60, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
       "服务器证书与网址中的名称不符 (60)"},
      // Only a TLS failure's text is read for the certificate.
      {56, "Recv failure: certificate has expired", "接收数据失败，连接已中断 (56)"},
      {99, "Unrecoverable error in select/poll", "网络请求失败 (99)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CurlErrorWords(c.code, c.library_text), c.words) << c.library_text;

  // Codes 0 to 119 all get a certificate text, including 0, which is curl's success code, and
  // numbers curl does not assign.
  ExpectOurWordsWithTheNumber(0, 120, "SSL certificate problem: certificate has expired", &CurlErrorWords);

  // These are the codes of curl's URL parser, a numbering apart from the transfer codes above: 99
  // gives 网址无效 here and 网络请求失败 there. The function takes no library text, so there is none to
  // leak. The sentence for 27 contains a lower-case http, which the sweep above would not accept.
  EXPECT_EQ(CurlUrlErrorWords(27), "网址缺少协议，应以 http:// 或 https:// 开头 (27)");
  EXPECT_EQ(CurlUrlErrorWords(14), "网址中缺少服务器名 (14)");
  EXPECT_EQ(CurlUrlErrorWords(4), "网址中的端口无效 (4)");
  EXPECT_EQ(CurlUrlErrorWords(99), "网址无效 (99)");
}

}  // namespace tidewell
