/*
 * Carries a request from the library into the routes' plain form, and a route's answer back into
 * the library's response. The answer's body goes out in one of three ways: streamed, with a
 * content type, or bare.
 */
#include "http/library_answers.h"

// The request as the routes see it.
RouteRequest ToHttpRequest(const httplib::Request& req) {
  RouteRequest out{req.method, req.path, {}, {}, req.body};
  for (const auto& [name, value] : req.params) out.params.emplace(name, value);
  for (const auto& [name, value] : req.headers) out.headers.emplace(name, value);
  return out;
}

// A route's answer as the library writes it.
void WriteAnswer(RouteAnswer answer, httplib::Response& res) {
  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.stream) {
    res.set_chunked_content_provider(answer.content_type,
                                     [source = std::move(answer.stream)](size_t, httplib::DataSink& sink) {
                                       // Called again for each chunk: one piece is pulled per
                                       // call, and an empty optional ends the stream. A failed
                                       // write returns false, which makes the library give up.
                                       std::optional<std::string> piece = source();
                                       if (!piece) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write(piece->data(), piece->size());
                                     });
  } else if (!answer.content_type.empty()) {
    res.set_content(std::move(answer.body), answer.content_type);
  } else {
    res.body = std::move(answer.body);
  }
}
