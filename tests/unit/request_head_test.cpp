// The head reader fed bytes straight, case by case after HTTP/1.1's message syntax: the message's
// lines, the request line, the field lines, the fields the listener acts upon, the limits, and
// a head that has not all arrived. The listener's framing tests send some of the same heads
// through a socket; these read every case without one, and at every split of its bytes.

#include "http/request_head.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tidewell {

namespace {

// What a reading came to: the head still needs bytes, it was taken, or the status it was
// refused with.
constexpr int kNeedsMore = -1;
constexpr int kTaken = 0;

struct Reading {
  size_t taken = 0;
  int outcome = kNeedsMore;
  bool empty = true;
  RequestHead head;
};

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// `bytes` given to one reader in the pieces cut at `cuts` (ascending offsets).
Reading Read(std::string_view bytes, const std::vector<size_t>& cuts = {}, HeadLimits limits = {}) {
  HeadReader reader(limits);
  Reading r;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    r.taken += reader.Take(bytes.substr(from, to - from));
    from = to;
  }
  r.outcome = reader.Refusal() != 0 ? reader.Refusal() : reader.Done() ? kTaken : kNeedsMore;
  EXPECT_FALSE(reader.Done() && reader.Refusal() != 0) << Printable(bytes);
  r.empty = reader.Empty();
  r.head = reader.Head();
  return r;
}

auto Tie(const RequestHead& h) {
  return std::tie(h.method, h.target, h.version, h.host, h.origin, h.fetch_site, h.connection, h.expect, h.framing,
                  h.content_length, h.fields);
}

struct Row {
  const char* name;
  std::string bytes;
  int outcome;
};

void ExpectOutcomes(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Read(row.bytes).outcome, row.outcome) << row.name << ": " << Printable(row.bytes);
  }
}

// A head with `line` for its request line and a Host.
std::string WithLine(const std::string& line) { return line + "\r\nHost: a\r\n\r\n"; }
// A GET head with a Host and `fields` (each line with its CRLF).
std::string WithFields(const std::string& fields) { return "GET / HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n"; }

}  // namespace

// The message: a request line, field lines and an empty line, each ended by CRLF and nothing
// else. A bare LF may be taken for a line's end by some readers and not by others, and a bare
// CR is part of no line, so both are refused wherever they come.
TEST(RequestHead, EveryLineEndsInCrlf) {
  ExpectOutcomes({
      {"CRLF throughout", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", kTaken},
      {"request line ending in LF", "GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
      {"field line ending in LF", "GET / HTTP/1.1\r\nHost: a\n\r\n", 400},
      {"head ending in LF", "GET / HTTP/1.1\r\nHost: a\r\n\n", 400},
      {"LF only", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"LF first", "\n", 400},
      {"CR CR LF", "GET / HTTP/1.1\r\r\nHost: a\r\n\r\n", 400},
      {"bare CR in the request line", "GET /\rHost: b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bare CR in a value", WithFields("X-Note: a\rX-Other: b\r\n"), 400},
      {"bare CR ending a value", WithFields("X-Note: a\r\r\n"), 400},
      {"bare CR for the empty line", "GET / HTTP/1.1\r\nHost: a\r\n\r\r\n", 400},
      // Readers are asked to skip empty lines before a request; here it is refused like any
      // other line that is not a request line.
      {"empty line before the request line", "\r\n" + WithLine("GET / HTTP/1.1"), 400},
      // A blank-led line after the request line would be ignored by some and read by others.
      {"blank before the first field", "GET / HTTP/1.1\r\n Host: a\r\n\r\n", 400},
      {"tab before the first field", "GET / HTTP/1.1\r\n\tHost: a\r\n\r\n", 400},
  });
}

// Request line: method SP request-target SP HTTP-version, a served method, version and target.
TEST(RequestHead, RequestLine) {
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    const Reading r = Read(WithLine(std::string(method) + " /api/status?x=1 HTTP/1.1"));
    EXPECT_EQ(r.outcome, kTaken) << method;
    EXPECT_EQ(r.head.method, method);
    EXPECT_EQ(r.head.target, "/api/status?x=1") << method;
    EXPECT_EQ(r.head.version, "HTTP/1.1") << method;
  }
  const Reading old = Read("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.outcome, kTaken);
  EXPECT_EQ(old.head.version, "HTTP/1.0");

  ExpectOutcomes({
      // The method: a token, compared case by case; a token nobody serves is not implemented.
      {"method in small letters", WithLine("get / HTTP/1.1"), 501},
      {"unknown method", WithLine("BREW / HTTP/1.1"), 501},
      {"TRACE", WithLine("TRACE / HTTP/1.1"), 501},
      {"CONNECT with a path", WithLine("CONNECT / HTTP/1.1"), 501},
      {"method of token punctuation", WithLine("G!T / HTTP/1.1"), 501},
      {"method with a delimiter", WithLine("G(T / HTTP/1.1"), 400},
      {"method with a byte above ASCII", WithLine("G\xc3\x89T / HTTP/1.1"), 400},
      {"method with NUL", WithLine(std::string("GE\0T / HTTP/1.1", 15)), 400},
      {"empty method", WithLine(" / HTTP/1.1"), 400},
      // The version: "HTTP/" DIGIT "." DIGIT in capitals; only 1.0 and 1.1 are served.
      {"HTTP/1.2", WithLine("GET / HTTP/1.2"), 505},
      {"HTTP/2.0", WithLine("GET / HTTP/2.0"), 505},
      {"HTTP/0.9", WithLine("GET / HTTP/0.9"), 505},
      {"version in small letters", WithLine("GET / http/1.1"), 400},
      {"version with two minor digits", WithLine("GET / HTTP/1.10"), 400},
      {"version without a minor", WithLine("GET / HTTP/1"), 400},
      {"version with a letter", WithLine("GET / HTTP/1.x"), 400},
      {"version with a blank inside", WithLine("GET / HTTP /1.1"), 400},
      {"no version", WithLine("GET /"), 400},
      {"empty version", WithLine("GET / "), 400},
      {"method alone", WithLine("GET"), 400},
      {"empty request line", WithLine(""), 400},
      // Single spaces and nothing else between the three.
      {"two spaces after the method", WithLine("GET  / HTTP/1.1"), 400},
      {"two spaces before the version", WithLine("GET /  HTTP/1.1"), 400},
      {"tab for a space", WithLine("GET\t/ HTTP/1.1"), 400},
      {"leading space", WithLine(" GET / HTTP/1.1"), 400},
      {"trailing space", WithLine("GET / HTTP/1.1 "), 400},
      {"trailing tab", WithLine("GET / HTTP/1.1\t"), 400},
      {"space inside the target", WithLine("GET /a b HTTP/1.1"), 400},
      // A broken line is refused whatever its method or version; a broken version before an
      // unknown method.
      {"unknown method, broken target", WithLine("BREW /a#b HTTP/1.1"), 400},
      {"unknown method, unserved version", WithLine("BREW / HTTP/2.0"), 505},
  });
}

// The target: origin-form (absolute path, maybe a query), or "*" with OPTIONS; a path that another
// reader could take for other segments is refused.
TEST(RequestHead, RequestTarget) {
  const std::string taken[] = {
      "/",
      "/api/status",
      "//double//slashes/",
      "/a%20b",
      "/%E6%B5%8B",       // UTF-8, encoded
      "/a%3Fb",           // an encoded "?" is part of the path
      "/.x/..x/x./.../",  // dots inside a segment
      "/?",               // an empty query
      "/a?b/../c",        // the query is not a path
      "/a?b\\c",          // nor are its backslashes
      "/a?%00%2F",        // or what it encodes
      "/a;p=1,q/b:c@d!$&'()*+=-._~",
      "/{x}|^`\"<>[]",  // outside the URI grammar, still visible ASCII
  };
  for (const std::string& target : taken) {
    const Reading r = Read(WithLine("GET " + target + " HTTP/1.1"));
    EXPECT_EQ(r.outcome, kTaken) << target;
    EXPECT_EQ(r.head.target, target);
  }
  EXPECT_EQ(Read(WithLine("OPTIONS * HTTP/1.1")).outcome, kTaken);

  ExpectOutcomes({
      {"asterisk with GET", WithLine("GET * HTTP/1.1"), 400},
      {"asterisk with a query", WithLine("OPTIONS *?x HTTP/1.1"), 400},
      {"absolute form", WithLine("GET http://a/ HTTP/1.1"), 400},
      {"authority form", WithLine("CONNECT a:443 HTTP/1.1"), 400},
      {"relative path", WithLine("GET a/b HTTP/1.1"), 400},
      {"fragment", WithLine("GET /a#b HTTP/1.1"), 400},
      {"fragment after the query", WithLine("GET /a?b#c HTTP/1.1"), 400},
      {"second question mark", WithLine("GET /a?b?c HTTP/1.1"), 400},
      {"backslash", WithLine("GET /a\\b HTTP/1.1"), 400},
      {"encoded slash", WithLine("GET /a%2Fb HTTP/1.1"), 400},
      {"encoded slash in small letters", WithLine("GET /a%2fb HTTP/1.1"), 400},
      {"dot segment", WithLine("GET /a/./b HTTP/1.1"), 400},
      {"dot-dot segment", WithLine("GET /a/../b HTTP/1.1"), 400},
      {"dot segment last", WithLine("GET /a/. HTTP/1.1"), 400},
      {"dot-dot before the query", WithLine("GET /a/..?x HTTP/1.1"), 400},
      {"encoded dot-dot", WithLine("GET /a/%2e%2E/b HTTP/1.1"), 400},
      {"half-encoded dot-dot", WithLine("GET /a/.%2e HTTP/1.1"), 400},
      {"encoded NUL", WithLine("GET /a%00 HTTP/1.1"), 400},
      {"encoded control character", WithLine("GET /a%1b HTTP/1.1"), 400},
      {"encoded DEL", WithLine("GET /a%7F HTTP/1.1"), 400},
      {"percent at the end", WithLine("GET /a% HTTP/1.1"), 400},
      {"percent with one digit", WithLine("GET /a%4 HTTP/1.1"), 400},
      {"percent with a letter", WithLine("GET /a%4g HTTP/1.1"), 400},
      {"percent-u", WithLine("GET /%u0061 HTTP/1.1"), 400},
      {"broken percent in the query", WithLine("GET /a?b=%zz HTTP/1.1"), 400},
      {"byte above ASCII", WithLine("GET /caf\xc3\xa9 HTTP/1.1"), 400},
      {"DEL", WithLine("GET /a\x7f HTTP/1.1"), 400},
      {"NUL", WithLine(std::string("GET /a\0b HTTP/1.1", 17)), 400},
      {"control character", WithLine("GET /a\x01 HTTP/1.1"), 400},
  });
}

// Field lines: a token, a colon straight after it, optional blanks, a value of visible characters
// and obs-text with blanks between them, optional blanks. Anything else is refused: a folded
// line continues another with nothing to tell it from a new one.
TEST(RequestHead, FieldLines) {
  struct Taken {
    std::string line;
    const char* name;
    const char* value;
  };
  const Taken taken[] = {
      {"X-Note: a", "X-Note", "a"},
      {"X-Note:a", "X-Note", "a"},
      {"x-note: a", "x-note", "a"},
      {"X-Note: \t a  b \t ", "X-Note", "a  b"},
      {"X-Note:", "X-Note", ""},
      {"X-Note: \t", "X-Note", ""},
      {"X-Note: a:b: c", "X-Note", "a:b: c"},
      {"X-Note: caf\xc3\xa9", "X-Note", "caf\xc3\xa9"},
      {"X-Note: \x80\xff", "X-Note", "\x80\xff"},
      {"X-Note: \"quoted\" (comment) %41", "X-Note", "\"quoted\" (comment) %41"},
      {"!#$%&'*+-.^_`|~09Az: a", "!#$%&'*+-.^_`|~09Az", "a"},
  };
  for (const Taken& t : taken) {
    const Reading r = Read(WithFields(t.line + "\r\n"));
    ASSERT_EQ(r.outcome, kTaken) << Printable(t.line);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.head.fields, (Fields{{"Host", "a"}, {t.name, t.value}})) << Printable(t.line);
  }

  ExpectOutcomes({
      {"space before the colon", WithFields("X-Note : a\r\n"), 400},
      {"tab before the colon", WithFields("X-Note\t: a\r\n"), 400},
      {"space inside the name", WithFields("X Note: a\r\n"), 400},
      {"no colon", WithFields("X-Note a\r\n"), 400},
      {"empty name", WithFields(": a\r\n"), 400},
      {"colon alone", WithFields(":\r\n"), 400},
      {"delimiter in the name", WithFields("X(Note): a\r\n"), 400},
      {"byte above ASCII in the name", WithFields("X-N\xc3\xb6te: a\r\n"), 400},
      {"folded value", WithFields("X-Note: a\r\n b\r\n"), 400},
      {"folded with a tab", WithFields("X-Note: a\r\n\tb\r\n"), 400},
      {"NUL in a value", WithFields(std::string("X-Note: a\0b\r\n", 13)), 400},
      {"control character in a value", WithFields("X-Note: a\x01z\r\n"), 400},
      {"vertical tab in a value", WithFields("X-Note: a\x0bz\r\n"), 400},
      {"escape in a value", WithFields("X-Note: \x1b[2J\r\n"), 400},
      {"DEL in a value", WithFields("X-Note: a\x7f\r\n"), 400},
      {"form feed for a blank",
       WithFields("X-Note:\x0c"
                  "a\r\n"),
       400},
  });
}

// The fields the listener or a route acts upon come once, with a value, and without "%"; no
// other name reads as one of them once case and punctuation are ignored.
TEST(RequestHead, ActedUponFields) {
  const Reading r = Read(
      "POST / HTTP/1.1\r\nHOST:  127.0.0.1:8080 \r\nOrigin: http://127.0.0.1:8080\r\nsec-fetch-site: same-origin\r\n"
      "Connection: keep-alive, Upgrade\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n"
      "Content-Encoding: Identity\r\nRange: bytes=0-1\r\nContent-Length: 0\r\nX-Note: a\r\nX-Note: b\r\n\r\n");
  ASSERT_EQ(r.outcome, kTaken);
  EXPECT_EQ(r.head.host, "127.0.0.1:8080");
  EXPECT_EQ(r.head.origin, "http://127.0.0.1:8080");
  EXPECT_EQ(r.head.fetch_site, "same-origin");
  EXPECT_EQ(r.head.connection, "keep-alive, Upgrade");
  EXPECT_EQ(r.head.expect, "100-continue");
  EXPECT_EQ(r.head.framing, BodyFraming::kLength);
  EXPECT_EQ(r.head.content_length, 0u);
  ASSERT_EQ(r.head.fields.size(), 11u);  // every line, repeated ones included, in order
  EXPECT_EQ(r.head.fields[0], (std::pair<std::string, std::string>{"HOST", "127.0.0.1:8080"}));
  EXPECT_EQ(r.head.fields[10], (std::pair<std::string, std::string>{"X-Note", "b"}));

  const Reading plain = Read("GET / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(plain.outcome, kTaken);
  EXPECT_FALSE(plain.head.host || plain.head.origin || plain.head.fetch_site || plain.head.connection ||
               plain.head.expect);
  EXPECT_EQ(plain.head.framing, BodyFraming::kNone);
  EXPECT_TRUE(plain.head.fields.empty());

  std::vector<Row> rows = {
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 with only a Host-like name", "GET / HTTP/1.1\r\nX-Host: a\r\n\r\n", 400},
      {"second Host", WithFields("Host: a\r\n"), 400},
      {"second Host in another case", WithFields("host: b\r\n"), 400},
      {"Host under another punctuation", "GET / HTTP/1.1\r\nHo-st: a\r\n\r\n", 400},
      {"Content_Length", WithFields("Content_Length: 5\r\n"), 400},
      {"Content--Length", WithFields("Content--Length: 5\r\n"), 400},
      {"Transfer_Encoding", WithFields("Transfer_Encoding: chunked\r\n"), 400},
      {"ContentLength", WithFields("ContentLength: 5\r\n"), 400},
      {"Sec_Fetch_Site", WithFields("Sec_Fetch_Site: none\r\n"), 400},
      {"a name nobody reads, underscored", WithFields("X_Note: a\r\n"), kTaken},
      {"a name that only starts like one", WithFields("Hosts: a\r\nContent-Lengths: x\r\n"), kTaken},
      {"a repeated name nobody reads", WithFields("X-Note: a\r\nx-note: a\r\n"), kTaken},
  };
  // Each acted-upon field: refused repeated, empty, blank or with "%".
  for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Connection", "Expect", "Content-Type",
                           "Content-Encoding", "Range", "Origin", "Sec-Fetch-Site"}) {
    const std::string value = std::string_view(name) == "Content-Length"      ? "5"
                              : std::string_view(name) == "Transfer-Encoding" ? "chunked"
                              : std::string_view(name) == "Content-Encoding"  ? "identity"
                                                                              : "x";
    const std::string field = std::string(name) + ": " + value + "\r\n";
    const std::string head = "POST / HTTP/1.1\r\n" + std::string(name == std::string_view("Host") ? "" : "Host: a\r\n");
    rows.push_back({name, head + field + "\r\n", kTaken});
    rows.push_back({"repeated", head + field + field + "\r\n", 400});
    rows.push_back({"empty", head + name + ":\r\n\r\n", 400});
    rows.push_back({"blank", head + name + ": \t \r\n\r\n", 400});
    rows.push_back({"with %", head + name + ": %78\r\n\r\n", 400});
  }
  ExpectOutcomes(rows);
}

// Host is a host and maybe a port: a name, or an IPv6 or IPvFuture literal in brackets. Which
// host it names is the guard's to judge; a value of another shape is a malformed request.
TEST(RequestHead, HostIsAHostAndAPort) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:", "[::1]", "[::1]:8080", "[::]",
                           "[1:2:3:4:5:6:7:8]", "[1::]", "[::ffff:127.0.0.1]", "[1:2:3:4:5:6:1.2.3.4]", "[v1f.a:b]",
                           "999.1.1.1", "a-b.c_d~e!$&'()*+,;=", ":80", "evil.example"}) {
    const Reading r = Read(std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
    EXPECT_EQ(r.outcome, kTaken) << host;
    EXPECT_EQ(r.head.host, host);
  }
  for (const char* host : {"a b",
                           "a/b",
                           "a?b",
                           "a#b",
                           "a\\b",
                           "a\"b",
                           "a<b",
                           "user@127.0.0.1",
                           "127.0.0.1:80:80",
                           "127.0.0.1:8o",
                           "localhost:-1",
                           "caf\xc3\xa9",
                           "[::1",
                           "[::1]x",
                           "[::1]:8a",
                           "[::1]]",
                           "[]",
                           "::1",
                           "[1:::2]",
                           "[1::2::3]",
                           "[:1]",
                           "[1:]",
                           "[12345::]",
                           "[g::]",
                           "[1:2:3:4:5:6:7]",
                           "[1:2:3:4:5:6:7:8:9]",
                           "[1:2:3:4:5:6:7::8]",
                           "[::1.2.3.256]",
                           "[::1.2.3.04]",
                           "[::1.2.3]",
                           "[::1.2.3.4.5]",
                           "[1.2.3.4::]",
                           "[127.0.0.1]",
                           "[v.a]",
                           "[v1.]",
                           "[v1a]",
                           "[va.b c]"}) {
    EXPECT_EQ(Read(std::string("GET / HTTP/1.0\r\nHost: ") + host + "\r\n\r\n").outcome, 400) << host;
  }
}

// Where the body ends: a Content-Length of plain digits, or Transfer-Encoding ending in one
// "chunked"; never both, and no chunked in HTTP/1.0. A body in a content coding is not taken.
TEST(RequestHead, BodyFraming) {
  struct Framed {
    const char* fields;
    BodyFraming framing;
    uint64_t length;
  };
  const Framed framed[] = {
      {"", BodyFraming::kNone, 0},
      {"Content-Length: 5\r\n", BodyFraming::kLength, 5},
      {"Content-Length: 0\r\n", BodyFraming::kLength, 0},
      {"Content-Length: 007\r\n", BodyFraming::kLength, 7},
      {"Content-Length:  42 \t\r\n", BodyFraming::kLength, 42},
      {"Content-Length: 18446744073709551615\r\n", BodyFraming::kLength, UINT64_MAX},
      // Past any integer: the largest, which no route takes.
      {"Content-Length: 18446744073709551616\r\n", BodyFraming::kLength, UINT64_MAX},
      {"Content-Length: 99999999999999999999999999\r\n", BodyFraming::kLength, UINT64_MAX},
      {"Transfer-Encoding: chunked\r\n", BodyFraming::kChunked, 0},
      {"transfer-encoding:  Chunked \r\n", BodyFraming::kChunked, 0},
      {"Content-Encoding: identity\r\nContent-Length: 3\r\n", BodyFraming::kLength, 3},
  };
  for (const Framed& f : framed) {
    const Reading r = Read(std::string("POST / HTTP/1.1\r\nHost: a\r\n") + f.fields + "\r\n");
    ASSERT_EQ(r.outcome, kTaken) << Printable(f.fields);
    EXPECT_EQ(r.head.framing, f.framing) << Printable(f.fields);
    EXPECT_EQ(r.head.content_length, f.length) << Printable(f.fields);
  }

  auto post = [](const std::string& fields) { return "POST / HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n"; };
  ExpectOutcomes({
      {"length with a sign", post("Content-Length: +5\r\n"), 400},
      {"negative length", post("Content-Length: -5\r\n"), 400},
      {"length with letters after it", post("Content-Length: 5abc\r\n"), 400},
      {"length in hex", post("Content-Length: 0x5\r\n"), 400},
      {"length with a blank inside", post("Content-Length: 5 5\r\n"), 400},
      {"length as a list", post("Content-Length: 5, 5\r\n"), 400},
      {"length with a fraction", post("Content-Length: 5.0\r\n"), 400},
      {"the same length twice", post("Content-Length: 5\r\ncontent-length: 5\r\n"), 400},
      {"two lengths", post("Content-Length: 5\r\nContent-Length: 6\r\n"), 400},
      {"length, then chunked", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"chunked, then length", post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 400},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked on two lines", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"gzip alone", post("Transfer-Encoding: gzip\r\n"), 400},
      {"identity", post("Transfer-Encoding: identity\r\n"), 400},
      {"chunked, then gzip", post("Transfer-Encoding: chunked, gzip\r\n"), 400},
      {"chunked, chunked", post("Transfer-Encoding: chunked, chunked\r\n"), 400},
      {"chunked with an empty element after it", post("Transfer-Encoding: chunked,\r\n"), 400},
      {"chunked with an empty element before it", post("Transfer-Encoding: ,chunked\r\n"), 400},
      {"chunked with a parameter", post("Transfer-Encoding: chunked;q=1\r\n"), 400},
      {"chunked with a blank inside", post("Transfer-Encoding: chun ked\r\n"), 400},
      // A coding before chunked is understood, and not implemented.
      {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n"), 501},
      {"gzip,chunked", post("Transfer-Encoding: gzip,chunked\r\n"), 501},
      {"gzip and a length", post("Transfer-Encoding: gzip, chunked\r\nContent-Length: 5\r\n"), 400},
      {"gzip content", post("Content-Encoding: gzip\r\nContent-Length: 5\r\n"), 415},
      {"identity, then gzip content", post("Content-Encoding: identity, gzip\r\n"), 415},
      {"unknown content coding", post("Content-Encoding: zebra\r\n"), 415},
  });
}

// A line is refused once it is longer than its limit, CRLF included, before its end arrives; a
// head once it passes its bytes or its lines, the empty line that ends it counted.
TEST(RequestHead, Limits) {
  const HeadLimits limits{32, 128, 5};
  auto read = [&](const std::string& bytes) { return Read(bytes, {}, limits); };
  auto field = [](size_t bytes) { return "X: " + std::string(bytes - 5, 'v') + "\r\n"; };

  // The request line: 32 bytes is the most, and 414 comes at its 32nd byte if that is no LF.
  EXPECT_EQ(read("GET /" + std::string(16, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n").outcome, kTaken);
  EXPECT_EQ(read("GET /" + std::string(17, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n").outcome, 414);
  const Reading endless = read("GET /" + std::string(1000, 'a'));
  EXPECT_EQ(endless.outcome, 414);
  EXPECT_EQ(endless.taken, 32u);

  // A field line: the same length, and 431.
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n";  // 25 bytes, 2 lines
  EXPECT_EQ(read(get + field(32) + "\r\n").outcome, kTaken);
  EXPECT_EQ(read(get + field(33) + "\r\n").outcome, 431);
  const Reading long_field = read(get + "X: " + std::string(1000, 'v'));
  EXPECT_EQ(long_field.outcome, 431);
  EXPECT_EQ(long_field.taken, get.size() + 32);

  // The lines: the request line, Host, two more and the empty line make five.
  EXPECT_EQ(read(get + field(6) + field(6) + "\r\n").outcome, kTaken);
  EXPECT_EQ(read(get + field(6) + field(6) + field(6) + "\r\n").outcome, 431);

  // The head's bytes: 128 is the most, and 431 comes at the 129th.
  const std::string line = "GET /" + std::string(16, 'a') + " HTTP/1.1\r\n";
  const std::string host = "Host: " + std::string(24, 'h') + "\r\n";
  ASSERT_EQ(line.size() + host.size(), 64u);
  const std::string full = line + host + field(32) + field(30) + "\r\n";
  ASSERT_EQ(full.size(), 128u);
  EXPECT_EQ(read(full).outcome, kTaken);
  const Reading past = read(line + host + field(32) + field(31) + "\r\n");
  EXPECT_EQ(past.outcome, 431);
  EXPECT_EQ(past.taken, 129u);

  // The listener's own: 8 KiB a line, 32 KiB a head, 100 lines.
  EXPECT_EQ(Read("GET /" + std::string(8 * 1024 - 16, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n").outcome, kTaken);
  EXPECT_EQ(Read("GET /" + std::string(8 * 1024 - 15, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n").outcome, 414);
  std::string many = get;
  for (int i = 0; i < 97; ++i) many += "X: v\r\n";
  EXPECT_EQ(Read(many + "\r\n").outcome, kTaken);
  EXPECT_EQ(Read(many + "X: v\r\n\r\n").outcome, 431);
  std::string big = get;
  while (big.size() + 2 * 1000 <= 32 * 1024) big += field(1000);
  big += field(32 * 1024 - big.size() - 2) + "\r\n";
  ASSERT_EQ(big.size(), 32u * 1024);
  EXPECT_EQ(Read(big).outcome, kTaken);
  EXPECT_EQ(Read(big.insert(get.size(), "X: v\r\n")).outcome, 431);
}

// A head is read up to its empty line and no further: until then it needs more bytes, and what
// follows it is left for the body. A refusal comes at the byte that decides it.
TEST(RequestHead, TakesTheHeadAndNothingAfterIt) {
  const std::string head = "POST /api/echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n";
  for (size_t n = 0; n < head.size(); ++n) {
    const Reading r = Read(head.substr(0, n));
    EXPECT_EQ(r.outcome, kNeedsMore) << n;
    EXPECT_EQ(r.taken, n);
    EXPECT_EQ(r.empty, n == 0);
  }
  const Reading r = Read(head + "helloGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.outcome, kTaken);
  EXPECT_EQ(r.taken, head.size());

  HeadReader reader;
  EXPECT_EQ(reader.Take(head), head.size());
  EXPECT_EQ(reader.Take("more"), 0u);  // done: nothing more is taken

  const std::string refused = "GET / HTTP/1.1\r\nX: a\nGET / HTTP/1.1\r\n\r\n";
  const Reading bare_lf = Read(refused);
  EXPECT_EQ(bare_lf.outcome, 400);
  EXPECT_EQ(bare_lf.taken, refused.find('\n', 16) + 1);
  HeadReader stopped;
  stopped.Take(refused);
  EXPECT_EQ(stopped.Take("\r\n"), 0u);  // refused: nothing more is taken
  // A bad line is refused at its end, not before.
  EXPECT_EQ(Read("GET  /").outcome, kNeedsMore);
  EXPECT_EQ(Read("GET  /\r\n").outcome, 400);
}

// However its bytes are split between receives, a head reads the same: taken, refused or still
// waiting, with the same bytes taken and the same head.
TEST(RequestHead, ReadsTheSameAtEverySplit) {
  const std::string heads[] = {
      "GET /api/status?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nConnection: close\r\n"
      "X-Note:  a b \r\n\r\n",
      "POST /api/echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n5\r\nhello\r\n",
      "PUT /x HTTP/1.0\r\nContent-Length: 12\r\n\r\nbody",
      "GET / HTTP/1.1\r\nHost: a\r\nX-Note: a\rb\r\n\r\n",                      // a bare CR
      "GET / HTTP/1.1\r\nHost: a\r\nX-Note: a\n\r\n",                           // a bare LF
      "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n",                           // Host twice
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\n\r\n",           // 415 mid-head
      "GET /" + std::string(40, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",          // 414 under 32-byte lines
      "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(200, 'v') + "\r\n\r\n",  // 431
      "GET / HTTP/1.1\r\nHost: a\r\nX-Note: a\r\n",                             // not all there
  };
  for (const std::string& bytes : heads) {
    for (const HeadLimits limits : {HeadLimits{}, HeadLimits{32, 128, 5}}) {
      const Reading whole = Read(bytes, {}, limits);
      std::vector<size_t> every_byte;
      for (size_t i = 1; i < bytes.size(); ++i) every_byte.push_back(i);
      std::vector<std::vector<size_t>> splits = {every_byte};
      for (size_t i = 0; i <= bytes.size(); ++i) splits.push_back({i});
      for (const auto& cuts : splits) {
        const Reading split = Read(bytes, cuts, limits);
        const std::string where =
            Printable(bytes) + " cut at " + (cuts.size() == 1 ? std::to_string(cuts[0]) : "every byte");
        EXPECT_EQ(split.outcome, whole.outcome) << where;
        EXPECT_EQ(split.taken, whole.taken) << where;
        EXPECT_TRUE(Tie(split.head) == Tie(whole.head)) << where;
      }
    }
  }
}

TEST(RequestHead, PersistenceAndContinue) {
  struct Case {
    const char* head;
    bool persistent;
    bool continues;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", false, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade , CLOSE\r\n\r\n", false, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\n\r\n", true, true},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue, x\r\n\r\n", true, false},
  };
  for (const Case& c : cases) {
    const Reading r = Read(c.head);
    ASSERT_EQ(r.outcome, kTaken) << Printable(c.head);
    EXPECT_EQ(WantsPersistentConnection(r.head), c.persistent) << Printable(c.head);
    EXPECT_EQ(ExpectsContinue(r.head), c.continues) << Printable(c.head);
  }
}

}  // namespace tidewell
