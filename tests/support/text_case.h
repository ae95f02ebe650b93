#pragma once
// Rows of tables of cases about texts.

namespace tidewell {

// One text and the text it should become.
struct TextCase {
  const char* in;
  const char* out;
};

// One text and whether it passes the check under test.
struct TextCheck {
  const char* in;
  bool passes;
};

}  // namespace tidewell
