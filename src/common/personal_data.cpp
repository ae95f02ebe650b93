#include "common/personal_data.h"

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace tidewell {

namespace {

// The text's characters, each as its bytes.
std::vector<std::string_view> Characters(const std::string& text) {
  std::vector<std::string_view> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    // ToValidUtf8 came first: every sequence here is whole, none of length 0.
    const size_t n = std::max<size_t>(Utf8SequenceLength(rest, 0), 1);
    out.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

// `head` characters at the front and `tail` at the end kept, each other one a "*". A value
// that this would show whole keeps its first character only, and a single character none.
std::string KeepEnds(std::string_view value, size_t head, size_t tail) {
  const std::string valid = ToValidUtf8(value);
  const std::vector<std::string_view> chars = Characters(valid);
  const size_t n = chars.size();
  if (n <= head + tail) {
    head = n > 1 ? 1 : 0;
    tail = 0;
  }
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i < head || i >= n - tail) out += chars[i];
    else out += '*';
  }
  return out;
}

}  // namespace

std::string MaskIdentityNumber(std::string_view paper_id) { return KeepEnds(paper_id, 3, 4); }

std::string MaskName(std::string_view name) { return KeepEnds(name, 1, 0); }

std::string MaskPhoneNumber(std::string_view phone) { return KeepEnds(phone, 3, 4); }

}  // namespace tidewell
