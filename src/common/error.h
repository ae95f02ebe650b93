#pragma once
// Errors as values. An Error is this layer's fixed text followed by the cause's text, so a
// caller puts its own context in front: WrapError("认证失败: ", err) reads
// "认证失败: 登录失败: …".
//
// A message may quote outside text the staff need to see (an excerpt of a reply that did not
// decode) but app.log must not keep, since it names customers. Such an error carries the text
// the log has in its place beside the message, and every wrap keeps both.

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tidewell {

// What kind of failure an Error is, set where it happens and kept as callers wrap it, so that
// a caller decides by kind and never by the text.
enum class ErrorKind {
  kFailed,        // the operation could not be done, for no more particular reason below
  kNotFound,      // it was done, and what was asked for does not exist
  kUnavailable,   // the other side could not be reached, or the connection to it was lost
  kTimedOut,      // the other side did not answer in time
  kInvalidInput,  // what was read is not in the form it must have
  kRefused,       // the other side, or the system, answered and said no
  kTooLarge,      // what was read is larger or deeper than its limit
};

struct Error {
  std::string fixed;  // this layer's own text, e.g. "解密失败: "
  std::string cause;  // the full text of whatever went wrong below
  // errno of an operating-system failure reported as it came; 0 once wrapped, because a
  // wrapped error is a different failure to whoever reads it.
  int os_code = 0;
  ErrorKind kind = ErrorKind::kFailed;
  // The whole text as app.log carries it, where that differs from Message(): a reply's status
  // and length in place of its quoted text.
  std::optional<std::string> log_text;

  std::string Message() const { return fixed + cause; }
  // What the logger writes of the error (logtext::Of).
  std::string LogText() const { return log_text ? *log_text : Message(); }
};

// Must be looked at: a dropped Result does not compile (-Werror=unused-result). Where a
// failure really does not matter, `(void)` says so, with the reason beside it.
template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// A failure of the way rather than an answer: the other side could not be reached, dropped
// the connection or did not answer in time. It says nothing about what was asked, so the same
// request may well work a moment later.
inline bool IsTransientFault(ErrorKind kind) { return kind == ErrorKind::kUnavailable || kind == ErrorKind::kTimedOut; }

// A failure with a fixed text and nothing below it.
inline Error MakeError(std::string text, ErrorKind kind = ErrorKind::kFailed) {
  return Error{std::move(text), {}, 0, kind};
}

// `fixed` followed by the cause's whole message; the cause's kind, and its text for the log,
// stay.
inline Error WrapError(std::string fixed, const Error& cause) {
  std::optional<std::string> log_text;
  if (cause.log_text) log_text = fixed + *cause.log_text;
  return Error{std::move(fixed), cause.Message(), 0, cause.kind, std::move(log_text)};
}
inline Error WrapError(std::string fixed, std::string_view cause_text, ErrorKind kind = ErrorKind::kFailed) {
  return Error{std::move(fixed), std::string(cause_text), 0, kind};
}

// `fixed` followed by `cause_text`, which quotes outside text; app.log has `fixed` followed by
// `logged_cause` in its place.
inline Error WrapQuotingError(std::string fixed, std::string cause_text, std::string logged_cause,
                              ErrorKind kind = ErrorKind::kFailed) {
  std::string log_text = fixed + logged_cause;
  return Error{std::move(fixed), std::move(cause_text), 0, kind, std::move(log_text)};
}

// An operating-system failure as the system reported it: "open /x/config.yaml: No such file
// or directory". Its kind follows errnum: kNotFound, kRefused (no permission, read-only),
// kTimedOut, kTooLarge (file or name too large, disk full) or kFailed.
Error OsError(int errnum, std::string_view operation, std::string_view path);
ErrorKind KindOfErrno(int errnum);

// True only for the operating system's own "does not exist", never for an error that carries
// another layer's text in front of it.
inline bool IsNotExist(const Error& e) { return e.os_code == ENOENT; }

namespace try_detail {
template <typename T>
T Take(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void Take(std::expected<void, Error>&&) {}
}  // namespace try_detail

}  // namespace tidewell

// The macros name everything in full, so that they work outside the namespace too (tests, main).

// Returns early with the error of a Result-valued expression, else yields its value (nothing
// for Result<>).
#define TRY(expr)                                                  \
  ({                                                               \
    auto&& try_result = (expr);                                    \
    if (!try_result) return ::std::unexpected(try_result.error()); \
    ::tidewell::try_detail::Take(::std::move(try_result));         \
  })

// TRY that puts the caller's fixed text in front of the error: TRY_WITH(Login(…), "认证失败: ").
#define TRY_WITH(expr, fixed)                                                                      \
  ({                                                                                               \
    auto&& try_result = (expr);                                                                    \
    if (!try_result) return ::std::unexpected(::tidewell::WrapError((fixed), try_result.error())); \
    ::tidewell::try_detail::Take(::std::move(try_result));                                         \
  })
