#pragma once
// Customers' identity numbers, names and phone numbers as app.log carries them: enough of each
// to tell two customers apart while reading the log, never enough to know who they are. The
// page shows them whole; only the log takes these forms.
//
// Characters are counted as UTF-8 code points (a byte that is not part of one counts as one
// character, written as U+FFFD), and each one hidden becomes one "*", so the length stays.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tidewell {

// The first 3 and the last 4 characters kept: "110101199001011234" → "110***********1234".
// A value of 7 characters or fewer would show whole that way; it keeps only its first
// character ("1234567" → "1******"), and a single character becomes "*".
std::string MaskIdentityNumber(std::string_view paper_id);

// The first character kept: "张三" → "张*", "欧阳娜娜" → "欧***". A name of one character
// becomes "*".
std::string MaskName(std::string_view name);

// The first 3 and the last 4 characters kept, the short ones as identity numbers are:
// "13812345678" → "138****5678".
std::string MaskPhoneNumber(std::string_view phone);

// The same as arguments of Logger::DebugFormat, masked only when the line is written.
struct MaskedName {
  std::string_view name;
};
struct MaskedIdentityNumber {
  std::string_view paper_id;
};

}  // namespace tidewell

template <>
struct fmt::formatter<tidewell::MaskedName> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tidewell::MaskedName& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(tidewell::MaskName(v.name), ctx);
  }
};

template <>
struct fmt::formatter<tidewell::MaskedIdentityNumber> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tidewell::MaskedIdentityNumber& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(tidewell::MaskIdentityNumber(v.paper_id), ctx);
  }
};
