#pragma once
// A request and its answer as the routes see them: plain values, whatever carries the bytes.
// The listener fills a RouteRequest from a request it has read and checked, and writes the
// RouteAnswer a route filled; no route knows how either travels.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace tidewell {

// Header field names compare without regard to the case of ASCII letters.
struct FieldNameLess {
  bool operator()(std::string_view a, std::string_view b) const {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
  }
};

struct RouteRequest {
  std::string method;
  std::string path;                                // the target's path, percent-decoded
  std::multimap<std::string, std::string> params;  // the query's fields, decoded, in order
  std::multimap<std::string, std::string, FieldNameLess> headers;
  std::string body;

  bool HasParam(const std::string& name) const { return params.count(name) > 0; }
  // The first value of the query field, empty when there is none.
  std::string Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  // The first value of the header field, empty when there is none.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The next piece of a streamed answer; nothing once the stream ends. It may wait for its piece.
// A piece the peer no longer takes ends the stream too.
using StreamSource = std::function<std::optional<std::string>()>;

struct RouteAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type, in order
  std::string body;
  // Set for an answer sent as it is made (an event stream) instead of `body`.
  StreamSource stream;

  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
  void SetStream(std::string type, StreamSource source) {
    content_type = std::move(type);
    stream = std::move(source);
  }
  // Replaces a field of that name, else adds it.
  void SetHeader(const std::string& name, std::string value) {
    for (auto& [n, v] : headers) {
      if (EqualsIgnoringAsciiCase(n, name)) {
        v = std::move(value);
        return;
      }
    }
    headers.emplace_back(name, std::move(value));
  }
  std::string Header(std::string_view name) const {
    if (EqualsIgnoringAsciiCase(name, "Content-Type")) return content_type;
    for (const auto& [n, v] : headers)
      if (EqualsIgnoringAsciiCase(n, name)) return v;
    return {};
  }
};

}  // namespace tidewell
