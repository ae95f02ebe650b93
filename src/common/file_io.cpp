#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(osError(errno, "open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError(errno, "read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<> ReplaceFileDurably(const std::string& path, const std::string& tmpPath,
                            std::string_view data, mode_t mode,
                            std::string_view renameFailureText) {
  {
    Fd f(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (f.fd < 0) return std::unexpected(osError(errno, "open", tmpPath));
    // O_CREAT leaves the mode of a leftover file alone.
    bool ok = ::fchmod(f.fd, mode) == 0 && writeAll(f.fd, data) && ::fsync(f.fd) == 0;
    if (!ok) {
      Error e = osError(errno, "write", tmpPath);
      ::unlink(tmpPath.c_str());
      return std::unexpected(e);
    }
  }
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
    Error e = osError(errno, "rename", tmpPath + " " + path);
    ::unlink(tmpPath.c_str());
    return std::unexpected(wrapError(std::string(renameFailureText), e));
  }
  Fd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);  // the rename itself has happened; best effort from here
  return {};
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::unexpected(osError(errno, "readlink", "/proc/self/exe"));
  return std::string(buf, static_cast<size_t>(n));
}
