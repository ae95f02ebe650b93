#include "http/chunked_body.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tidewell {

namespace {

constexpr uint64_t kRoomy = 1 << 20;

struct Row {
  const char* name;
  std::string bytes;
  ChunkedBodyState state;
  size_t taken;      // of `bytes`, the byte that stopped the reading included
  std::string data;  // the chunk data among them
  uint64_t limit = kRoomy;
};

struct Reading {
  ChunkedBodyState state = ChunkedBodyState::kReading;
  size_t taken = 0;
  std::string data;
};

// Hands the row's bytes to a new reader in pieces cut at `cuts`, each of them even after the
// reading has ended, so that a byte taken past the end would show.
Reading Read(const Row& row, const std::vector<size_t>& cuts) {
  ChunkedBodyReader reader(row.limit);
  Reading r;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : row.bytes.size();
    r.taken += reader.Take(std::string_view(row.bytes).substr(from, to - from), &r.data);
    from = to;
  }
  r.state = reader.State();
  EXPECT_EQ(reader.Taken(), r.taken) << row.name;
  return r;
}

// The row's reading with the bytes given whole, a byte at a time and in two pieces cut at every
// place.
void ExpectReading(const Row& row) {
  std::vector<std::pair<std::string, std::vector<size_t>>> splits = {{"whole", {}}};
  std::vector<size_t> bytewise;
  for (size_t cut = 1; cut < row.bytes.size(); ++cut) {
    bytewise.push_back(cut);
    splits.push_back({"cut at " + std::to_string(cut), {cut}});
  }
  splits.push_back({"a byte at a time", bytewise});
  for (const auto& [how, cuts] : splits) {
    const Reading r = Read(row, cuts);
    EXPECT_EQ(r.state, row.state) << row.name << ", " << how;
    EXPECT_EQ(r.taken, row.taken) << row.name << ", " << how;
    EXPECT_EQ(r.data, row.data) << row.name << ", " << how;
  }
}

constexpr auto kReading = ChunkedBodyState::kReading;
constexpr auto kDone = ChunkedBodyState::kDone;
constexpr auto kBroken = ChunkedBodyState::kBrokenFraming;
constexpr auto kPastLimit = ChunkedBodyState::kPastLimit;

const std::string kHello = "5\r\nhello\r\n0\r\n\r\n";
const std::string kNextRequest = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

}  // namespace

TEST(ChunkedBodyReader, TakesWellFormedBodiesUpToTheirEndAndNoFurther) {
  const std::string two_chunks = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  const Row rows[] = {
      {"one chunk", kHello, kDone, kHello.size(), "hello"},
      {"no chunk at all", "0\r\n\r\n", kDone, 5, ""},
      {"two chunks", two_chunks, kDone, two_chunks.size(), "hello world"},
      {"data that looks like framing", "7\r\n0\r\n\r\n\r\n\r\n0\r\n\r\n", kDone, 17, "0\r\n\r\n\r\n"},
      {"hex in either case", "a\r\n0123456789\r\nB\r\n0123456789a\r\n1f\r\n" + std::string(31, 'x') + "\r\n0\r\n\r\n",
       kDone, 73, "01234567890123456789a" + std::string(31, 'x')},
      {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", kDone, 20, "hello"},
      {"sixteen digits", "0000000000000005\r\nhello\r\n0\r\n\r\n", kDone, 30, "hello"},
      {"extensions", "5;name=value\r\nhello\r\n0;last;q=\"a b\"\r\n\r\n", kDone, 39, "hello"},
      {"tab and UTF-8 in an extension", "5;n=\"\t\xc3\xa9\"\r\nhello\r\n0\r\n\r\n", kDone, 23, "hello"},
      {"blanks after the digits, before \";\"", "5 \t;x\r\nhello\r\n0 ;\r\n\r\n", kDone, 21, "hello"},
      {"the next request behind it", kHello + kNextRequest, kDone, kHello.size(), "hello"},
      {"its first bytes behind it", kHello + "\r\n", kDone, kHello.size(), "hello"},
      // Not over yet: what came so far is all the body's.
      {"inside a size line", "5;na", kReading, 4, ""},
      {"inside a chunk's data", "5\r\nhel", kReading, 6, "hel"},
      {"between the CR and LF after data", "5\r\nhello\r", kReading, 9, "hello"},
      {"before the last CRLF", "5\r\nhello\r\n0\r\n", kReading, 13, "hello"},
  };
  for (const Row& row : rows) ExpectReading(row);
}

TEST(ChunkedBodyReader, StopsAtTheFirstByteTheFramingDoesNotAllow) {
  const Row rows[] = {
      // The size: plain hex digits.
      {"empty size", "\r\nhello\r\n0\r\n\r\n", kBroken, 1, ""},
      {"a size that is not hex", "g\r\nhello\r\n0\r\n\r\n", kBroken, 1, ""},
      {"0x before the size", "0x5\r\nhello\r\n0\r\n\r\n", kBroken, 2, ""},
      {"a sign", "+5\r\nhello\r\n0\r\n\r\n", kBroken, 1, ""},
      {"a negative size", "-1\r\nhello\r\n0\r\n\r\n", kBroken, 1, ""},
      {"seventeen digits, leading zeros", "00000000000000005\r\nhello\r\n0\r\n\r\n", kBroken, 17, ""},
      {"a size past 64 bits", "10000000000000000\r\n", kBroken, 17, ""},
      {"a blank before the size", " 5\r\nhello\r\n0\r\n\r\n", kBroken, 1, ""},
      {"blanks without an extension", "5 \r\nhello\r\n0\r\n\r\n", kBroken, 3, ""},
      {"a digit after a blank", "5 5\r\nhello\r\n", kBroken, 3, ""},
      {"\";\" without a size", ";x\r\nhello\r\n", kBroken, 1, ""},
      // The size line's end.
      {"no line end after the size", "5hello\r\n0\r\n\r\n", kBroken, 2, ""},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n", kBroken, 2, ""},
      {"bare CR after the size", "5\rhello\r\n0\r\n\r\n", kBroken, 3, ""},
      {"bare LF in an extension", "5;a\nhello\r\n0\r\n\r\n", kBroken, 4, ""},
      {"control character in an extension", "5;a\x01z\r\nhello\r\n0\r\n\r\n", kBroken, 4, ""},
      {"DEL in an extension", "5;a\x7f\r\nhello\r\n0\r\n\r\n", kBroken, 4, ""},
      {"NUL in an extension", std::string("5;a\0\r\nhello\r\n0\r\n\r\n", 18), kBroken, 4, ""},
      // The CRLF after the data, where the size says.
      {"data longer than its size", "5\r\nhello!\r\n0\r\n\r\n", kBroken, 9, "hello"},
      {"data shorter than its size", "5\r\nhell\r\n0\r\n\r\n", kBroken, 9, "hell\r"},
      {"no line end after data", "5\r\nhello0\r\n\r\n", kBroken, 9, "hello"},
      {"bare LF after data", "5\r\nhello\n0\r\n\r\n", kBroken, 9, "hello"},
      {"bare CR after data", "5\r\nhello\r0\r\n\r\n", kBroken, 10, "hello"},
      // After the last chunk, its CRLF alone.
      {"a trailer field", "5\r\nhello\r\n0\r\nX-Note: a\r\n\r\n", kBroken, 14, "hello"},
      {"bare LF after the last chunk", "0\r\n\n", kBroken, 4, ""},
      {"bare CR after the last chunk", "0\r\n\rGET", kBroken, 5, ""},
  };
  for (const Row& row : rows) ExpectReading(row);
}

TEST(ChunkedBodyReader, StopsOnceTheBodyWithItsFramingPassesTheLimit) {
  // kHello is 15 bytes, 5 of them data.
  const Row rows[] = {
      {"just met", kHello, kDone, 15, "hello", 15},
      {"passed by the last LF", kHello, kPastLimit, 15, "hello", 14},
      {"passed by the CR after the data", kHello, kPastLimit, 9, "hello", 8},
      {"a chunk announced past what is left", "6\r\nhello!\r\n0\r\n\r\n", kPastLimit, 3, "", 8},
      {"a size line too long", "5;" + std::string(100, 'x') + "\r\nhello\r\n0\r\n\r\n", kPastLimit, 9, "", 8},
      {"the largest size", "ffffffffffffffff\r\nhello", kPastLimit, 18, "", UINT64_MAX - 1},
      {"no room at all", "0\r\n\r\n", kPastLimit, 1, "", 0},
      // A byte that breaks the framing is reported as such even where it also passes the limit.
      {"broken framing first", "5x\r\n", kBroken, 2, "", 1},
  };
  for (const Row& row : rows) ExpectReading(row);
}

}  // namespace tidewell
