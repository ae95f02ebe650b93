#include "http/chunked_body.h"

#include <algorithm>

#include "common/text.h"

namespace tidewell {

namespace {

// The most hex digits a chunk size may have: any more could not be told from a 64-bit size
// that wrapped around.
constexpr int kMaxSizeDigits = 16;

// Control characters other than a tab have no place in a chunk extension.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

}  // namespace

size_t ChunkedBodyReader::Take(std::string_view bytes, std::string* data) {
  size_t taken = 0;
  while (taken < bytes.size() && state_ == ChunkedBodyState::kReading) {
    size_t step = 1;
    if (part_ == Part::kData) {
      step = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size() - taken));
      if (data) data->append(bytes.substr(taken, step));
      remaining_ -= step;
      if (remaining_ == 0) part_ = Part::kDataEnd;
    } else if (!TakeFramingByte(bytes[taken])) {
      state_ = ChunkedBodyState::kBrokenFraming;
      ++taken_;
      return taken + 1;
    }
    taken += step;
    taken_ += step;
    // Checked after the last CRLF too: a body whose end passes the limit is not taken.
    if (taken_ > limit_ || remaining_ > limit_ - taken_) state_ = ChunkedBodyState::kPastLimit;
  }
  return taken;
}

bool ChunkedBodyReader::TakeFramingByte(char c) {
  switch (part_) {
    case Part::kSize: return TakeSizeByte(c);
    case Part::kDataEnd:
    case Part::kLastChunkEnd:
      // Exactly CRLF: a reader that ended the line at a bare LF, or took a trailer field,
      // would find another end.
      if (!cr_) {
        cr_ = true;
        return c == '\r';
      }
      cr_ = false;
      if (c != '\n') return false;
      if (part_ == Part::kLastChunkEnd) {
        state_ = ChunkedBodyState::kDone;
      } else {
        part_ = Part::kSize;
      }
      return true;
    case Part::kData: break;
  }
  return false;
}

bool ChunkedBodyReader::TakeSizeByte(char c) {
  SizeLine& s = size_line_;
  if (s.cr) {
    if (c != '\n') return false;
    remaining_ = s.size;
    part_ = s.size == 0 ? Part::kLastChunkEnd : Part::kData;
    s = {};
    return true;
  }
  if (c == '\r') {
    s.cr = true;
    return s.digits > 0 && (s.extension || !s.blank);
  }
  if (s.extension) return !IsControl(c);
  if (const int v = HexValue(c); v >= 0 && !s.blank) {
    if (++s.digits > kMaxSizeDigits) return false;
    s.size = s.size * 16 + static_cast<uint64_t>(v);
    return true;
  }
  if (s.digits > 0 && IsBlank(c)) {
    s.blank = true;
    return true;
  }
  s.extension = true;
  return s.digits > 0 && c == ';';
}

}  // namespace tidewell
