// The head of a request as the listener reads it, from any bytes. However the bytes are split
// between receives the reading is the same, and a head that is taken has the one form the
// listener relies on: single-spaced request line with a served method, version and target,
// every line ended by CRLF, no control character anywhere else, a Host for HTTP/1.1, and a body
// framed one way only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "invariant.h"
#include "http/request_head.h"

namespace tidewell {

namespace {

struct Reading {
  size_t taken = 0;
  bool done = false;
  int refusal = 0;
  RequestHead head;
};

Reading Read(std::string_view bytes, size_t split) {
  HeadReader reader;
  Reading r;
  r.taken = reader.Take(bytes.substr(0, split));
  if (r.taken == split) r.taken += reader.Take(bytes.substr(split));
  r.done = reader.Done();
  r.refusal = reader.Refusal();
  r.head = reader.Head();
  return r;
}

bool SameHead(const RequestHead& a, const RequestHead& b) {
  return a.method == b.method && a.target == b.target && a.version == b.version && a.host == b.host &&
         a.origin == b.origin && a.fetch_site == b.fetch_site && a.framing == b.framing &&
         a.content_length == b.content_length;
}

}  // namespace

}  // namespace tidewell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Reading whole = Read(bytes, size);
  const Reading split = Read(bytes, size == 0 ? 0 : data[0] % size);
  RequireThat(whole.taken <= size, "never takes more than it is given");
  RequireThat(whole.taken == split.taken && whole.done == split.done && whole.refusal == split.refusal,
              "the same reading however the bytes arrive");
  RequireThat(!(whole.done && whole.refusal != 0), "a head is taken or refused, not both");
  const int r = whole.refusal;
  RequireThat(r == 0 || r == 400 || r == 414 || r == 415 || r == 431 || r == 501 || r == 505,
              "refusals are the statuses the listener answers");
  if (!whole.done) return 0;
  RequireThat(SameHead(whole.head, split.head), "the same head however the bytes arrive");

  const std::string_view head = bytes.substr(0, whole.taken);
  RequireThat(head.ends_with("\r\n\r\n"), "a head ends with an empty line", head);
  for (size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') RequireThat(i + 1 < head.size() && head[i + 1] == '\n', "no bare CR", head);
    if (c == '\n') RequireThat(i > 0 && head[i - 1] == '\r', "no bare LF", head);
    if (c != '\r' && c != '\n') RequireThat((c >= 0x20 && c != 0x7f) || c == '\t', "no control character", head);
  }
  const RequestHead& h = whole.head;
  RequireThat(head.starts_with(h.method + " " + h.target + " " + h.version + "\r\n"), "a single-spaced request line",
              head);
  RequireThat(h.version == "HTTP/1.1" || h.version == "HTTP/1.0", "a served version", h.version);
  RequireThat(h.target == "*" || h.target.starts_with('/'), "an origin-form target", h.target);
  for (char c : h.target) RequireThat(c > 0x20 && c < 0x7f && c != '#', "a target of visible ASCII", h.target);
  RequireThat(h.version == "HTTP/1.0" || h.host.has_value(), "HTTP/1.1 names its host");
  RequireThat(h.framing != BodyFraming::kChunked || h.version == "HTTP/1.1", "chunked only in HTTP/1.1");
  RequireThat(h.framing == BodyFraming::kLength || h.content_length == 0, "a length only with a length framing");
  for (const auto& field : {h.host, h.origin, h.fetch_site}) {
    if (field) RequireThat(!field->empty() && field->find('%') == std::string::npos, "acted-upon fields have a value");
  }
  return 0;
}
