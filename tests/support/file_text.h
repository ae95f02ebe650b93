#pragma once
// Files the tests read whole: what a program under test wrote, and the checked-in fixtures.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tidewell {

// The bytes of the file at `path`; empty when it is missing or cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of tests/fixtures, found from this header's place in the tree.
inline std::string FixtureText(const std::string& name) {
  return FileText(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name);
}

}  // namespace tidewell
