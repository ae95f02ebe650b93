#pragma once
// Whole-file reads and power-cut-safe writes.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

Result<std::string> ReadWholeFile(const std::string& path);

// Permission bits of a new file as Linux spells them (0600: this user may read and write it).
// Windows has no counterpart and ignores them.
using FilePermissions = unsigned;

// Writes `data` to `tmp_path` (created or truncated, permission `mode`), flushes it to disk and
// renames it over `path`, then flushes the directory. On any failure the temporary file is
// removed and `path` is left as it was. A failed rename comes back with `rename_failure_text` in
// front of the system's error.
Result<> ReplaceFileDurably(const std::string& path, const std::string& tmp_path, std::string_view data,
                            FilePermissions mode, std::string_view rename_failure_text);

// Whether anything exists at `path`.
bool FileExists(const std::string& path);
// Removes the file if it is there; a file that cannot be removed is left as it is.
void RemoveFile(const std::string& path);

// Directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// Full path of the running executable ("/" between its parts on every system), or an error
// when the system cannot tell.
Result<std::string> ExecutablePath();

// A file opened for appending, closed with the object. Each Append goes to the end of the
// file in one write where the system allows, so whole lines stay whole.
class AppendFile {
 public:
  // Creates the file when it is missing, readable and writable by this user alone: mode 0600
  // on Linux, where a file that exists with a wider mode is narrowed to that; on Windows a
  // security descriptor that grants the user (and the system) and nobody else, while a file
  // that exists keeps its own.
  static Result<AppendFile> Open(const std::string& path);
  AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  AppendFile& operator=(AppendFile&&) = delete;
  AppendFile(const AppendFile&) = delete;
  ~AppendFile();

  // What cannot be written is dropped.
  void Append(std::string_view bytes);

 private:
  explicit AppendFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // a descriptor on Linux, a file handle on Windows
};

}  // namespace tidewell
