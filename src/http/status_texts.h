#pragma once
// The server's words for a status, in one table: the reason phrase of a status line it writes
// itself, and the text of a refusal it answers with.

#include <string>
#include <string_view>

namespace tidewell {

// "Bad Request" for 400; "Error" for a status the table does not hold.
std::string_view ReasonPhrase(int status);

// The plain-text message of a refusal with this status: "400 Bad Request", "请求体过大" for 413,
// "<status> error" for one the table does not hold.
std::string RefusalText(int status);

}  // namespace tidewell
