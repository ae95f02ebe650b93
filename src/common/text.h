#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell {

// Text with white space (ASCII and the Unicode spaces, the ideographic one included) removed
// from both ends.
std::string TrimSpace(std::string_view s);

// A blank: space or tab, HTTP's optional white space.
bool IsBlank(char c);

// The text without blanks at either end.
std::string_view TrimBlanks(std::string_view s);

// The value of a hex digit in either case, or -1 for any other character.
int HexValue(char c);

// A character of an HTTP token (a header or cookie name): letters, digits and !#$%&'*+-.^_`|~.
bool IsTokenChar(char c);

// Comparisons that ignore the case of ASCII letters only (header names, JSON keys, tokens).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);
std::string ToLowerAscii(std::string_view s);

// `s` safe inside an HTML attribute value or text: & < > " and ' as character references.
std::string EscapeHtml(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the bytes there are
// not one (a stray continuation byte, a cut-off sequence, an overlong form, a surrogate, a code
// point above U+10FFFF).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD. Well-formed text comes back unchanged.
std::string ToValidUtf8(std::string_view s);

// Longest excerpt of outside text that goes into a message or a log line.
inline constexpr size_t kExcerptMaxBytes = 500;

// Outside text (a server's reply, a parser's message quoting it) the way a message or a log
// line carries it: valid UTF-8, and when longer than `max_bytes`, its first `max_bytes` at most,
// cut between two characters, followed by "…（共 N 字节）" with the full length. A short text
// comes back as it is.
std::string ExcerptForMessage(std::string_view s, size_t max_bytes = kExcerptMaxBytes);

}  // namespace tidewell
