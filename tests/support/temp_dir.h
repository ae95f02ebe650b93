#pragma once
// A scratch directory removed with everything in it when the object goes: the one helper the
// C++ tests make their folders with, so that none is left behind and none is shared by two runs.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tidewell {

class TempDir {
 public:
  // `prefix` starts the folder's name, to tell in /tmp whose folder a crashed run left.
  explicit TempDir(const std::string& prefix = "tidewell-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tidewell
