// A chunked request body as the listener follows it, from any bytes. However the bytes are split
// between receives the reading is the same; it never takes more than it is given, nor anything
// once it has ended, and nothing after the bytes it took changes it; a body taken whole ends with
// the CRLF after its last chunk, within its limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "invariant.h"
#include "http/chunked_body.h"

namespace tidewell {

namespace {

struct Reading {
  ChunkedBodyState state = ChunkedBodyState::kReading;
  size_t taken = 0;
  std::string data;
};

// The bytes handed over in pieces cut at `cuts`, every piece even after the reading has ended.
Reading Read(std::string_view bytes, uint64_t limit, const std::vector<size_t>& cuts) {
  ChunkedBodyReader reader(limit);
  Reading r;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    r.taken += reader.Take(bytes.substr(from, to - from), &r.data);
    from = to;
  }
  r.state = reader.State();
  RequireThat(reader.Taken() == r.taken, "counts what it took", bytes);
  return r;
}

bool Same(const Reading& a, const Reading& b) { return a.state == b.state && a.taken == b.taken && a.data == b.data; }

// No limit, or one near the input's length, so that meeting it and passing it are both reached.
uint64_t LimitFor(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto last = static_cast<unsigned char>(bytes.back());
  if (last % 2 == 0) return UINT64_MAX;
  const size_t below = (last >> 1) % 16;
  return bytes.size() > below ? bytes.size() - below : 0;
}

}  // namespace

}  // namespace tidewell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const uint64_t limit = LimitFor(bytes);
  const Reading whole = Read(bytes, limit, {});
  RequireThat(whole.taken <= size, "never takes more than it is given", bytes);

  std::vector<size_t> bytewise;
  for (size_t cut = 1; cut < size; ++cut) bytewise.push_back(cut);
  RequireThat(Same(whole, Read(bytes, limit, {size == 0 ? 0 : data[0] % size})),
              "the same reading however the bytes arrive", bytes);
  RequireThat(Same(whole, Read(bytes, limit, bytewise)), "the same reading a byte at a time", bytes);
  RequireThat(Same(whole, Read(bytes.substr(0, whole.taken), limit, {})),
              "the bytes after those it took do not change the reading", bytes);

  const std::string_view taken = bytes.substr(0, whole.taken);
  RequireThat(whole.data.size() < whole.taken || whole.taken == 0, "data comes framed", bytes);
  switch (whole.state) {
    case ChunkedBodyState::kReading:
      RequireThat(whole.taken == size, "takes all it is given while the body goes on", bytes);
      break;
    case ChunkedBodyState::kDone: {
      RequireThat(taken.ends_with("\r\n\r\n"), "a body ends with the last chunk's CRLF", taken);
      RequireThat(whole.taken <= limit, "a body taken whole is within its limit", taken);
      // Its data, sent again as one chunk, reads back the same.
      const std::string again = whole.data.empty()
                                    ? std::string("0\r\n\r\n")
                                    : fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", whole.data.size(), whole.data);
      const Reading reread = Read(again, UINT64_MAX, {});
      RequireThat(reread.state == ChunkedBodyState::kDone && reread.taken == again.size() && reread.data == whole.data,
                  "the data reads back from one chunk", again);
      break;
    }
    case ChunkedBodyState::kPastLimit:
      // Passed by the byte that made the body too long, or by the end of a size line that
      // announced more than is left.
      RequireThat(whole.taken > limit || taken.ends_with('\n'), "stopped where the limit was passed", taken);
      break;
    case ChunkedBodyState::kBrokenFraming: RequireThat(whole.taken > 0, "stopped by a byte it took", bytes); break;
  }
  return 0;
}
