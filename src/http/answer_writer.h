#pragma once
// An answer as it goes on the wire: the status line, the header fields in name order, and the
// body, whole with its Content-Length or, for a streamed answer, in chunks.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/http_message.h"

namespace tidewell {

// What the connection adds to an answer's own fields.
struct AnswerFraming {
  bool head_only = false;  // the answer to a HEAD: its fields, no body
  bool close = false;      // the connection ends after it
  std::chrono::seconds keep_alive{5};
  size_t max_requests = 1000;
};

// The status line and header section of `answer`, up to and including the empty line. The
// fields are the answer's own, Content-Type ("text/plain" for a body without one), the body's
// length or "Transfer-Encoding: chunked" for a stream, and "Connection: close" or the Keep-Alive
// field, ordered by name regardless of case (fields of one name as given). A field whose name
// or value holds a CR or LF is left out: it would end the header section early.
std::string AnswerHead(const RouteAnswer& answer, const AnswerFraming& framing);

// What a page (text/html) may load: its own inline script and style, and otherwise only what
// this program serves (the chart library, the API, the event stream); nothing from elsewhere,
// no plugin, no <base>, no form posted anywhere, and no framing by any page.
inline constexpr std::string_view kPageContentPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What every answer gets on its way out: a page gets kPageContentPolicy, and X-Frame-Options
// for a view that knows no frame-ancestors.
void AddPageProtection(RouteAnswer& answer);

// One piece of a streamed answer as a chunk; nothing for an empty piece, which is no chunk.
std::string ChunkOf(std::string_view piece);
// The last chunk, which ends a streamed answer.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The whole of an answer the server makes itself: `message` as plain text, after which the
// connection ends.
std::string PlainRefusal(int status, std::string_view message);

}  // namespace tidewell
