#include "http/request_head.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "http/request_target.h"

namespace tidewell {

namespace {

// The fields the listener or a route reads: a repeated one could be taken first by one reader
// and last by another.
enum class ActedUponField {
  kHost,
  kContentLength,
  kTransferEncoding,
  kConnection,
  kExpect,
  kContentType,
  kContentEncoding,
  kRange,
  kOrigin,
  kFetchSite,
  kCount
};

struct ActedUponName {
  ActedUponField field;
  std::string_view name;
};

// One slot per field, in the enum's order, each naming its field beside its name.
constexpr std::array<ActedUponName, static_cast<size_t>(ActedUponField::kCount)> kActedUponFields = {{
    {ActedUponField::kHost, "Host"},
    {ActedUponField::kContentLength, "Content-Length"},
    {ActedUponField::kTransferEncoding, "Transfer-Encoding"},
    {ActedUponField::kConnection, "Connection"},
    {ActedUponField::kExpect, "Expect"},
    {ActedUponField::kContentType, "Content-Type"},
    {ActedUponField::kContentEncoding, "Content-Encoding"},
    {ActedUponField::kRange, "Range"},
    {ActedUponField::kOrigin, "Origin"},
    {ActedUponField::kFetchSite, "Sec-Fetch-Site"},
}};
static_assert(
    [] {
      for (size_t i = 0; i < kActedUponFields.size(); ++i)
        if (static_cast<size_t>(kActedUponFields[i].field) != i) return false;
      return true;
    }(),
    "every acted-upon field in its own slot");
// HeadReader::seen_ has a bit for each.
static_assert(kActedUponFields.size() <= sizeof(unsigned) * 8);

// The methods the listener serves; any other is not implemented here.
constexpr std::array<std::string_view, 7> kServedMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

bool IsToken(std::string_view s) { return !s.empty() && std::ranges::all_of(s, IsTokenChar); }

// A name's letters and digits in lower case: what is left of it for a reader that ignores
// punctuation or treats "_" as "-".
std::string Skeleton(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      s.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      s.push_back(c);
    }
  }
  return s;
}

bool IsDigits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}
bool IsHexDigits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return HexValue(c) >= 0; });
}

// A dotted IPv4 address: four numbers from 0 to 255, none with a leading zero.
bool IsIpv4Address(std::string_view s) {
  for (int i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view octet = s.substr(0, dot);
    // Three digits compare as their numbers do.
    if (octet.empty() || octet.size() > 3 || !IsDigits(octet) || (octet.size() > 1 && octet[0] == '0') ||
        (octet.size() == 3 && octet > "255"))
      return false;
    s.remove_prefix(std::min(dot + 1, s.size()));
  }
  return true;
}

// Groups of one to four hex digits between colons, eight of them, or fewer around the one "::"
// that stands for the rest; the last two may be written as an IPv4 address.
bool IsIpv6Address(std::string_view s) {
  size_t groups = 0;
  bool elided = s.starts_with("::");
  if (elided) s.remove_prefix(2);
  while (!s.empty()) {
    const size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && IsIpv4Address(group)) {
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !IsHexDigits(group)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    if (s.starts_with(':')) {
      if (elided) return false;
      elided = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;
    }
  }
  return elided ? groups < 8 : groups == 8;
}

// Unreserved characters and sub-delims, of which a host name is made. ("%" would start an
// encoded octet, but no acted-upon field carries one.)
bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// "v", hex digits, ".", and host-name characters or colons.
bool IsIpvFuture(std::string_view s) {
  const size_t dot = s.find('.');
  return (s.starts_with('v') || s.starts_with('V')) && dot != std::string_view::npos && dot > 1 &&
         IsHexDigits(s.substr(1, dot - 1)) && dot + 1 < s.size() &&
         std::ranges::all_of(s.substr(dot + 1), [](char c) { return c == ':' || IsHostNameChar(c); });
}

// Host: uri-host [":" port], the host a bracketed IPv6 or IPvFuture literal or a name (which an
// IPv4 address is too). Any other value is a malformed request, refused here rather than left
// for whoever reads it next to take for some host.
bool IsHostValue(std::string_view v) {
  std::string_view port;
  if (v.starts_with('[')) {
    const size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = v.substr(1, close - 1);
    if (!IsIpv6Address(literal) && !IsIpvFuture(literal)) return false;
    port = v.substr(close + 1);
  } else {
    const size_t colon = std::min(v.find(':'), v.size());
    if (!std::ranges::all_of(v.substr(0, colon), IsHostNameChar)) return false;
    port = v.substr(colon);
  }
  return port.empty() || (port.front() == ':' && IsDigits(port.substr(1)));
}

// "HTTP/" DIGIT "." DIGIT, in capitals.
bool IsVersion(std::string_view v) {
  return v.size() == 8 && v.starts_with("HTTP/") && v[5] >= '0' && v[5] <= '9' && v[6] == '.' && v[7] >= '0' &&
         v[7] <= '9';
}

}  // namespace

bool SplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  if (!IsToken(name)) return false;
  value = TrimBlanks(line.substr(colon + 1));
  // Visible characters, obs-text and blanks between them; no control character, DEL or CR.
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return IsBlank(c) || (u > 0x20 && u != 0x7f);
  });
}

size_t HeadReader::Take(std::string_view bytes) {
  size_t taken = 0;
  while (taken < bytes.size() && !done_ && refusal_ == 0) {
    const char c = bytes[taken++];
    line_.push_back(c);
    if (++head_bytes_ > limits_.max_head_bytes) {
      Refuse(431);
    } else if (c != '\n') {
      // Longer than the limit once its CRLF comes: no need to wait for it.
      if (line_.size() >= limits_.max_line_bytes) Refuse(request_line_done_ ? 431 : 414);
    } else if (++lines_ > limits_.max_lines) {
      Refuse(431);
    } else if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
      // Every line ends with CRLF; a bare LF is not taken for one.
      Refuse(400);
    } else {
      line_.resize(line_.size() - 2);
      TakeLine(line_);
      line_.clear();
    }
  }
  return taken;
}

bool HeadReader::TakeLine(std::string_view line) {
  if (!request_line_done_) {
    request_line_done_ = true;
    return TakeRequestLine(line);
  }
  if (line.empty()) return EndOfHead();
  return TakeFieldLine(line);
}

bool HeadReader::TakeRequestLine(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return Refuse(400);
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return Refuse(400);
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || !IsVersion(version) || !IsServedTarget(target, method)) return Refuse(400);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Refuse(505);
  if (std::ranges::find(kServedMethods, method) == kServedMethods.end()) return Refuse(501);
  head_.method = method;
  head_.target = target;
  head_.version = version;
  return true;
}

bool HeadReader::TakeFieldLine(std::string_view line) {
  std::string_view name;
  std::string_view value;
  // A line that starts with a blank continues the one before it (obs-fold) or hides a name.
  if (IsBlank(line.front()) || !SplitFieldLine(line, name, value)) return Refuse(400);
  head_.fields.emplace_back(name, value);
  const std::string skeleton = Skeleton(name);
  for (const auto& [field, field_name] : kActedUponFields) {
    if (skeleton != Skeleton(field_name)) continue;
    if (!EqualsIgnoringAsciiCase(name, field_name)) return Refuse(400);
    const unsigned bit = 1u << static_cast<unsigned>(field);
    if ((seen_ & bit) != 0 || value.empty() || value.find('%') != std::string_view::npos) return Refuse(400);
    seen_ |= bit;
    switch (field) {
      case ActedUponField::kHost:
        if (!IsHostValue(value)) return Refuse(400);
        head_.host = std::string(value);
        break;
      case ActedUponField::kOrigin: head_.origin = std::string(value); break;
      case ActedUponField::kFetchSite: head_.fetch_site = std::string(value); break;
      case ActedUponField::kConnection: head_.connection = std::string(value); break;
      case ActedUponField::kExpect: head_.expect = std::string(value); break;
      case ActedUponField::kContentEncoding:
        // Bodies here are sent as they are: a coded one would have to be inflated, with no bound
        // on what comes out.
        if (!EqualsIgnoringAsciiCase(value, "identity")) return Refuse(415);
        break;
      case ActedUponField::kTransferEncoding:
        transfer_encoding_ = true;
        transfer_coding_ = value;
        break;
      case ActedUponField::kContentLength:
        ++content_lengths_;
        for (char c : value) {
          if (c < '0' || c > '9') return Refuse(400);
          // A length beyond any integer stays the largest one; the route's limit refuses it.
          const auto digit = static_cast<uint64_t>(c - '0');
          uint64_t& n = head_.content_length;
          n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
        }
        break;
      // Read by the routes; here only held to coming once.
      case ActedUponField::kContentType:
      case ActedUponField::kRange:
      case ActedUponField::kCount: break;
    }
    return true;
  }
  return true;
}

bool HeadReader::EndOfHead() {
  if (head_.version == "HTTP/1.1" && !head_.host) return Refuse(400);
  if (transfer_encoding_) {
    // An HTTP/1.0 peer may not know chunked at all; a length beside it is a second answer to
    // where the body ends.
    if (head_.version == "HTTP/1.0" || content_lengths_ > 0) return Refuse(400);
    size_t codings = 0;
    bool chunked_last = false;
    std::string_view rest = transfer_coding_;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view coding = TrimBlanks(rest.substr(0, comma));
      // Chunked must come once and last, or the body's end cannot be told.
      if (!IsToken(coding) || chunked_last) return Refuse(400);
      chunked_last = EqualsIgnoringAsciiCase(coding, "chunked");
      ++codings;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!chunked_last) return Refuse(400);
    if (codings > 1) return Refuse(501);
    head_.framing = BodyFraming::kChunked;
  } else if (content_lengths_ > 0) {
    head_.framing = BodyFraming::kLength;
  }
  done_ = true;
  return true;
}

namespace {

// True when the comma-separated list holds `option`, in any case.
bool ListHas(std::string_view list, std::string_view option) {
  while (true) {
    const size_t comma = list.find(',');
    if (EqualsIgnoringAsciiCase(TrimBlanks(list.substr(0, comma)), option)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

bool WantsPersistentConnection(const RequestHead& head) {
  const std::string_view options = head.connection ? std::string_view(*head.connection) : std::string_view();
  if (ListHas(options, "close")) return false;
  return head.version == "HTTP/1.1" || ListHas(options, "keep-alive");
}

bool ExpectsContinue(const RequestHead& head) {
  return head.expect && EqualsIgnoringAsciiCase(*head.expect, "100-continue");
}

}  // namespace tidewell
