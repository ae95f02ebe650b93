#pragma once
// The permission bits of what the program writes, for the tests of who may read it.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace tidewell {

// The permission bits of `path`, the setuid, setgid and sticky bits with them; a failed check
// when there is no such file.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace tidewell
