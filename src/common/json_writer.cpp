/*
 * Builds JSON text by appending to one string, with free functions to encode strings and doubles.
 * Values and keys go through BeforeValue first, which places commas using one flag per open
 * container. Callers keep the order: a Key before each object member's value, and a matching End
 * for each Begin. Any makes the same calls from a parsed tree, so both routes share one format.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tidewell {

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    // Length 0 means no valid sequence starts here. Skipping a single byte lets decoding resume at
    // the next one, so text after a bad byte survives.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view ch = s.substr(i, n);
    if (ch == "\u2028") out += "\\u2028";
    else if (ch == "\u2029") out += "\\u2029";
    else out += ch;
    i += n;
  }
  out += '"';
}

std::string FormatJsonNumber(double v) {
  // JSON has no spelling for NaN or the infinities. The zero test below also catches -0.0, which
  // is written without its sign.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return "0";
  // The shortest digits that read back the same double, then laid out in fixed or scientific
  // form by magnitude.
  char buf[64];
  // Scientific form puts one digit before the point, so digits and exponent separate easily: 12.5
  // arrives as "1.25e+01", giving digits "125" and exp 1.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int ae = exp < 0 ? -exp : exp;
    if (ae < 10 && exp >= 0) out += "0";  // "1e+21" has two digits; "e+05" never occurs here
    out += std::to_string(ae);
    return out;
  }
  // 12.5 has point_at 2 and splits into "12" and "5"; 120 has digits "12" and point_at 3, so one
  // zero is appended; 0.00012 has point_at -3, so three zeros follow "0.".
  int point_at = exp + 1;  // digits before the decimal point
  std::string out;
  if (point_at <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point_at), '0') + digits;
  } else if (static_cast<size_t>(point_at) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point_at) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point_at)) + "." + digits.substr(static_cast<size_t>(point_at));
  }
  return sign + out;
}

// A value right after its key takes no comma, since Key already placed the one before the member.
// At top level first_ is empty and nothing is separated.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  // Pushed after BeforeValue, which must look at the parent's flag and not at the new container's.
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::Close(char bracket) {
  out_ += bracket;
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }
JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}
JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
  return *this;
}
JsonWriter& JsonWriter::Integer(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  out_ += FormatJsonNumber(value);
  return *this;
}
JsonWriter& JsonWriter::Boolean(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
  return *this;
}

void JsonWriter::Scalar(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: Boolean(v.get<bool>()); return;
    // Going through double rounds integers beyond 2^53: 9007199254740993 comes out as
    // 9007199254740992, while Integer keeps every digit.
    case T::number_integer: Number(static_cast<double>(v.get<int64_t>())); return;
    case T::number_unsigned: Number(static_cast<double>(v.get<uint64_t>())); return;
    case T::number_float: Number(v.get<double>()); return;
    case T::string: String(v.get_ref<const std::string&>()); return;
    default: Null(); return;  // null, discarded, binary
  }
}

// Walks the value with a stack of its own rather than by recursion, so the writer's depth does
// not depend on what a server sent.
JsonWriter& JsonWriter::Any(const nlohmann::json& root) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* value = &root;
  for (;;) {
    if (value != nullptr) {
      if (value->is_array() || value->is_object()) {
        // nlohmann's object keeps its members sorted by key.
        value->is_array() ? BeginArray() : BeginObject();
        open.push_back({value, value->cbegin()});
      } else {
        Scalar(*value);
      }
      value = nullptr;
    }
    if (open.empty()) return *this;
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      top.container->is_array() ? EndArray() : EndObject();
      open.pop_back();
      continue;
    }
    if (top.container->is_object()) Key(top.next.key());
    value = &*top.next;
    // Advanced before the child is visited: pushing a nested container may reallocate the stack
    // and invalidate top, and this level must resume at the next sibling.
    ++top.next;
  }
}

}  // namespace tidewell
