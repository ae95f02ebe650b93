#pragma once
// The head of a request (its request line and header section) read by HTTP/1.1's rules and
// nothing looser, so that no front end, proxy or other reader can take the same bytes for
// another request. Whatever the rules leave open is refused rather than guessed.
//
// Request line: method SP request-target SP HTTP-version CRLF, single spaces, no other blank or
// control character anywhere. The target is an absolute path with an optional query (or "*"
// for OPTIONS) as IsServedTarget takes it (request_target.h); the forms meant for proxies are
// refused. Only HTTP/1.0 and HTTP/1.1 are served.
//
// Field lines: name ":" OWS value OWS CRLF; the name a token, the value visible characters
// (obs-text included), blanks between them. A line that starts with a blank (a folded line), a
// bare CR or LF, NUL or another control character is refused.
//
// The fields the listener or a route acts upon (kActedUponFields) come at most once and never
// empty, carry no "%" (a reader that decodes header values as if they were URLs would see
// another value), and no name may read as one of them once its punctuation is ignored
// (Transfer_Encoding, Content--Length): a reader that normalises names would find a field we
// do not see. Host is a host name or a bracketed IPv6 literal and maybe ":" and a port; which
// host it names is for the guard (request_guard.h) to judge.
//
// The body's length: Transfer-Encoding and Content-Length together, Transfer-Encoding in an
// HTTP/1.0 request, a coding list that does not end in a single "chunked", and a Content-Length
// that is not plain digits are refused 400; a coding other than chunked before it is not
// implemented (501). A body in a content coding (Content-Encoding other than "identity") is
// not taken (415): nothing here sends one, and nothing here inflates one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

struct HeadLimits {
  size_t max_line_bytes = 8 * 1024;   // one line, its CRLF included (longer: 414 or 431)
  size_t max_head_bytes = 32 * 1024;  // request line and header section together
  size_t max_lines = 100;             // every line, the empty one that ends the head included
};

enum class BodyFraming { kNone, kLength, kChunked };

// What the listener needs of a request's head, as the request sent it.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // The fields below come at most once; each is absent or holds the value without its blanks.
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site
  std::optional<std::string> connection;  // its options, as sent
  std::optional<std::string> expect;
  BodyFraming framing = BodyFraming::kNone;
  uint64_t content_length = 0;  // with kLength; a length beyond any integer is the largest one
  // Every field line in the order sent, the value without its blanks.
  std::vector<std::pair<std::string, std::string>> fields;
};

// True when the head asks to keep the connection open after its answer (HTTP/1.1 unless it says
// "close", HTTP/1.0 only when it says "keep-alive").
bool WantsPersistentConnection(const RequestHead& head);
// True when the head announces "Expect: 100-continue".
bool ExpectsContinue(const RequestHead& head);

// Reads one head as its bytes arrive.
class HeadReader {
 public:
  explicit HeadReader(HeadLimits limits = {}) : limits_(limits) {}

  // Takes bytes up to the end of the head or up to the byte that decides a refusal, and says
  // how many it took; the rest belongs to the body or to nobody.
  size_t Take(std::string_view bytes);

  bool Done() const { return done_; }
  // The status to refuse the request with (400, 414, 415, 431, 501, 505), or 0.
  int Refusal() const { return refusal_; }
  // True while nothing of the head has arrived.
  bool Empty() const { return head_bytes_ == 0; }
  const RequestHead& Head() const { return head_; }

 private:
  bool TakeLine(std::string_view line);  // without its CRLF
  bool TakeRequestLine(std::string_view line);
  bool TakeFieldLine(std::string_view line);
  bool EndOfHead();
  bool Refuse(int status) {
    refusal_ = status;
    return false;
  }

  HeadLimits limits_;
  RequestHead head_;
  std::string line_;
  size_t head_bytes_ = 0;
  size_t lines_ = 0;
  bool request_line_done_ = false;
  bool done_ = false;
  int refusal_ = 0;
  int content_lengths_ = 0;
  std::string transfer_coding_;  // the Transfer-Encoding value, when sent
  bool transfer_encoding_ = false;
  unsigned seen_ = 0;  // one bit per acted-upon field that has come
};

// A field line of a header or trailer section, without its CRLF, split into name and value
// (the value without its blanks); false when the line is not one by the rules above.
bool SplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value);

}  // namespace tidewell
