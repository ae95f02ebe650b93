#pragma once
// Answers every route may give the same way.

#include <string_view>

#include "common/http_message.h"
#include "common/text.h"

namespace tidewell {

// A refusal as plain text: the message and a line feed, never sniffed as markup. The answer
// says it is UTF-8, so bytes from outside that are not become U+FFFD.
inline void WritePlainError(RouteAnswer& answer, int status, std::string_view message) {
  answer.status = status;
  answer.SetHeader("X-Content-Type-Options", "nosniff");
  answer.SetContent(ToValidUtf8(message) + "\n", "text/plain; charset=utf-8");
}

}  // namespace tidewell
