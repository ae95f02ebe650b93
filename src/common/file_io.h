#pragma once
// Whole-file reads and power-cut-safe writes.

#include <string>
#include <sys/types.h>

#include "common/error.h"

Result<std::string> ReadWholeFile(const std::string& path);

// Writes `data` to `tmpPath` (created or truncated, permission `mode`), flushes it to disk and
// renames it over `path`, then flushes the directory. On any failure the temporary file is
// removed and `path` is left as it was. A failed rename comes back with `renameFailureText` in
// front of the system's error.
Result<> ReplaceFileDurably(const std::string& path, const std::string& tmpPath,
                            std::string_view data, mode_t mode,
                            std::string_view renameFailureText);

// Directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// Full path of the running executable, or an error when the system cannot tell.
Result<std::string> ExecutablePath();
