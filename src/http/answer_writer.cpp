#include "http/answer_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/http_answers.h"
#include "http/status_texts.h"

namespace tidewell {

namespace {

using Field = std::pair<std::string, std::string>;

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string AnswerHead(const RouteAnswer& answer, const AnswerFraming& framing) {
  std::vector<Field> fields;
  for (const auto& [name, value] : answer.headers) {
    // Framing is the server's to say.
    if (EqualsIgnoringAsciiCase(name, "Content-Length") || EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
        EqualsIgnoringAsciiCase(name, "Connection") || EqualsIgnoringAsciiCase(name, "Keep-Alive"))
      continue;
    fields.emplace_back(name, value);
  }
  const bool streamed = static_cast<bool>(answer.stream);
  if (!answer.content_type.empty()) {
    fields.emplace_back("Content-Type", answer.content_type);
  } else if (streamed || !answer.body.empty()) {
    fields.emplace_back("Content-Type", "text/plain");
  }
  if (streamed) {
    fields.emplace_back("Transfer-Encoding", "chunked");
  } else {
    fields.emplace_back("Content-Length", std::to_string(answer.body.size()));
  }
  if (framing.close) {
    fields.emplace_back("Connection", "close");
  } else {
    fields.emplace_back("Keep-Alive",
                        fmt::format("timeout={}, max={}", framing.keep_alive.count(), framing.max_requests));
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return FieldNameLess()(a.first, b.first); });

  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, ReasonPhrase(answer.status));
  for (const auto& [name, value] : fields) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

std::string ChunkOf(std::string_view piece) {
  if (piece.empty()) return {};
  return fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
}

std::string PlainRefusal(int status, std::string_view message) {
  RouteAnswer answer;
  WritePlainError(answer, status, message);
  return AnswerHead(answer, AnswerFraming{.close = true}) + answer.body;
}

void AddPageProtection(RouteAnswer& answer) {
  if (!answer.content_type.starts_with("text/html")) return;
  answer.SetHeader("X-Frame-Options", "DENY");
  answer.SetHeader("Content-Security-Policy", std::string(kPageContentPolicy));
}

}  // namespace tidewell
