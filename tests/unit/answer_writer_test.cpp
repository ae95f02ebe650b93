#include "http/answer_writer.h"

#include <string>

#include <gtest/gtest.h>

#include "common/http_answers.h"

namespace tidewell {

namespace {

RouteAnswer Json(std::string body) {
  RouteAnswer answer;
  answer.SetContent(std::move(body), "application/json");
  return answer;
}

}  // namespace

// Every kind of answer the routes give, byte for byte as the listener has always written it:
// fields ordered by name regardless of case, the framing fields added by the server.
TEST(AnswerWriter, WritesEachKindOfAnswerByteForByte) {
  const AnswerFraming kept{};
  const AnswerFraming closing{.close = true};
  RouteAnswer page;
  page.SetContent("<p>x</p>", "text/html; charset=utf-8");
  AddPageProtection(page);
  RouteAnswer cached = Json("{}");
  cached.SetHeader("cache-control", "no-store");
  RouteAnswer refused;
  WritePlainError(refused, 403, "禁止访问");
  RouteAnswer untyped;
  untyped.body = "hi";
  RouteAnswer empty;
  empty.status = 204;
  RouteAnswer stream;
  stream.SetHeader("Cache-Control", "no-store");
  stream.SetStream("text/event-stream", [] { return std::optional<std::string>(); });
  RouteAnswer framing_of_its_own = Json("{}");
  framing_of_its_own.SetHeader("Content-Length", "999");
  framing_of_its_own.SetHeader("Connection", "keep-alive");
  RouteAnswer split = Json("{}");
  split.SetHeader("X-Note", "a\r\nSet-Cookie: evil=1");
  split.SetHeader("X-Ok", "b");

  struct Row {
    const char* name;
    RouteAnswer answer;
    AnswerFraming framing;
    std::string head;
  };
  const Row rows[] = {
      {"JSON on a kept connection", Json(R"({"ok":true})"), kept,
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: application/json\r\nKeep-Alive: timeout=5, "
       "max=1000\r\n\r\n"},
      {"a page may not be framed", page, closing,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 8\r\nContent-Security-Policy: default-src 'none'; "
       "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'; connect-src 'self'; "
       "font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\nContent-Type: text/html; "
       "charset=utf-8\r\nX-Frame-Options: DENY\r\n\r\n"},
      {"a field of the route's own, sorted without regard to case", cached, kept,
       "HTTP/1.1 200 OK\r\ncache-control: no-store\r\nContent-Length: 2\r\nContent-Type: "
       "application/json\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"a refusal", refused, closing,
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 13\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n"},
      {"a body without a type is plain text", untyped, kept,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\nKeep-Alive: timeout=5, "
       "max=1000\r\n\r\n"},
      {"no body, no type", empty, closing, "HTTP/1.1 204 No Content\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"the answer to a HEAD says the length it would have",
       Json("{}"),
       {.head_only = true},
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\nKeep-Alive: timeout=5, "
       "max=1000\r\n\r\n"},
      {"a stream is chunked",
       stream,
       {.keep_alive = std::chrono::seconds(7), .max_requests = 3},
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/event-stream\r\nKeep-Alive: timeout=7, "
       "max=3\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"framing is the server's to say", framing_of_its_own, closing,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n"},
      {"a field that would end the head early is left out", split, closing,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\nX-Ok: "
       "b\r\n\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(AnswerHead(row.answer, row.framing), row.head) << row.name;
}

TEST(AnswerWriter, ChunksPiecesAndSkipsEmptyOnes) {
  EXPECT_EQ(ChunkOf("event: display\n\n"), "10\r\nevent: display\n\n\r\n");
  EXPECT_EQ(ChunkOf(std::string(255, 'x')), "ff\r\n" + std::string(255, 'x') + "\r\n");
  // An empty chunk would be the last one.
  EXPECT_EQ(ChunkOf(""), "");
}

TEST(AnswerWriter, ServerRefusalsArePlainTextAndEndTheConnection) {
  EXPECT_EQ(PlainRefusal(503, "服务繁忙"),
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 13\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n服务繁忙\n");
  EXPECT_TRUE(PlainRefusal(413, "请求体过大").starts_with("HTTP/1.1 413 Payload Too Large\r\n"));
}

}  // namespace tidewell
