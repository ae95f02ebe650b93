#pragma once
// Reading the back office's JSON replies and writing the profile out again.
//
// Reading follows the rules of common/json_reader.h, strictly: every key that names a field
// is read, so one value of the wrong kind anywhere fails the whole reply and a half-read
// profile is never shown. A body of just `null` is an empty record; anything after the first
// value, and a reply whose arrays and objects nest deeper than kMaxJsonDepth, is refused.
//
// A reply that fails says where in its error's message, in the parser's words, which quote the
// text it stopped at; the error's text for the log says where without quoting anything of the
// reply (Error::LogText), since a reply names customers.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_writer.h"
#include "sources/login_response.h"
#include "sources/profile_model.h"

namespace tidewell {

Result<LoginResponse> DecodeLoginResponse(std::string_view body);
Result<ProfileResponse> DecodeProfileResponse(std::string_view body);

// What app.log says of a reply in the place of its text: "共 612 字节（内容不记入日志）".
std::string ReplyForLog(std::string_view body);
// The same with the reply's status in front: "状态码 200, 共 612 字节（内容不记入日志）".
std::string ReplyForLog(int status, std::string_view body);

// The words of the steps of one exchange with the back office, each followed by its cause:
// building the request, sending it, reading the reply, decoding it, a reply that refuses.
struct ExchangeWords {
  const char* build;
  const char* send;
  const char* read;
  const char* decode;
  const char* refused;
};

// A 5xx is a server's or a gateway's passing trouble, whatever its page says; any other
// status keeps the kind `otherwise`.
ErrorKind KindOfStatus(int status, ErrorKind otherwise);

// A reply that did not decode, as the sources report it: `fixed`, the decoder's words and the
// reply's excerpt for the staff; for the log, where decoding stopped and the reply's status
// and length in the place of its text.
Error UndecodedReplyError(const char* fixed, const Error& decode_error, int status, std::string_view body,
                          ErrorKind kind);

// The profile as one JSON object: keys in record order, absent lists as null, present ones
// as arrays, empty any-values as null, a trend entry without the pair it does not use.
void WriteProfileData(JsonWriter& out, const ProfileData& data);

}  // namespace tidewell
