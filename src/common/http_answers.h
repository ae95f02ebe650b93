#pragma once
#include <string_view>

#include <httplib.h>

// A refusal as plain text: the message and a line feed, never sniffed as markup.
inline void WritePlainError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}
