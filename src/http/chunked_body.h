#pragma once
// The body of a request sent with "Transfer-Encoding: chunked", read by HTTP/1.1's rules and
// nothing looser as its bytes arrive, so that its end is where every other reader finds it too.
//
// A chunk: its size in 1 to 16 hex digits of either case (leading zeros count as digits), then
// CRLF, or blanks and ";" with an extension of any characters but controls (a tab is allowed)
// and CRLF; then as many bytes of data as the size says, and CRLF. The last chunk has size 0;
// the CRLF after it ends the body: trailer fields are not taken. Any other byte where one of
// these is due stops the reading.
//
// The limit counts every byte of the body, its framing included, and a chunk's data as soon as
// its size line has ended: a chunk announced past the limit stops the reading before its data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

enum class ChunkedBodyState {
  kReading,
  kDone,           // the CRLF after the last chunk has been taken
  kBrokenFraming,  // a byte came where the framing allows none like it
  kPastLimit,      // the body, framing included, grew or was announced past its limit
};

// Reads one chunked body: the same reading however its bytes are split between calls.
class ChunkedBodyReader {
 public:
  // `limit`: the most the body may take, framing included.
  explicit ChunkedBodyReader(uint64_t limit) : limit_(limit) {}

  // Takes bytes up to the end of the body, or up to and including the byte that stops the
  // reading, and says how many it took: what follows the body belongs to the next request.
  // Nothing is taken once the reading has ended. The chunk data among the bytes taken is
  // appended to *data when given.
  size_t Take(std::string_view bytes, std::string* data = nullptr);

  ChunkedBodyState State() const { return state_; }
  // All bytes taken so far, framing and data.
  uint64_t Taken() const { return taken_; }

 private:
  enum class Part {
    kSize,          // a chunk's size line
    kData,          // a chunk's data
    kDataEnd,       // the CRLF after a chunk's data
    kLastChunkEnd,  // the CRLF after the last chunk
  };

  // The size line so far.
  struct SizeLine {
    uint64_t size = 0;
    int digits = 0;
    bool blank = false;      // blanks after the digits: only ";" may follow
    bool extension = false;  // past the ";"
    bool cr = false;
  };

  bool TakeFramingByte(char c);  // false when the byte breaks the framing
  bool TakeSizeByte(char c);

  uint64_t limit_;
  ChunkedBodyState state_ = ChunkedBodyState::kReading;
  Part part_ = Part::kSize;
  SizeLine size_line_;
  bool cr_ = false;         // the CR of the CRLF after data or after the last chunk came
  uint64_t remaining_ = 0;  // of the current chunk's data
  uint64_t taken_ = 0;
};

}  // namespace tidewell
