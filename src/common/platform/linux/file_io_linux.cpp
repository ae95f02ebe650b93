// Files on Linux: POSIX descriptors, fsync and rename.

#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tidewell {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may take only part of the data, so the loop goes on with the rest. On false, errno still
// holds the cause for the caller.
bool WriteAll(int fd, std::string_view data) {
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
  if (f.fd < 0) return std::unexpected(OsError(errno, "open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError(errno, "read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<> ReplaceFileDurably(const std::string& path, const std::string& tmp_path, std::string_view data,
                            FilePermissions mode, std::string_view rename_failure_text) {
  {
    Fd f(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (f.fd < 0) return std::unexpected(OsError(errno, "open", tmp_path));
    // O_CREAT leaves the mode of a leftover file alone.
    bool ok = ::fchmod(f.fd, static_cast<mode_t>(mode)) == 0 && WriteAll(f.fd, data) && ::fsync(f.fd) == 0;
    if (!ok) {
      Error e = OsError(errno, "write", tmp_path);
      ::unlink(tmp_path.c_str());
      return std::unexpected(e);
    }
  }
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) {
    Error e = OsError(errno, "rename", tmp_path + " " + path);
    ::unlink(tmp_path.c_str());
    return std::unexpected(WrapError(std::string(rename_failure_text), e));
  }
  Fd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);  // the rename itself has happened; best effort from here
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating null; the length comes from n alone.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::unexpected(OsError(errno, "readlink", "/proc/self/exe"));
  return std::string(buf, static_cast<size_t>(n));
}

Result<AppendFile> AppendFile::Open(const std::string& path) {
  // The umask may only narrow the mode further.
  constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(OsError(errno, "open", path));
  AppendFile file(fd);
  // O_CREAT leaves the mode of a file that exists alone: one an earlier version created for
  // everyone to read is narrowed here. A file of another user's that this one may write to
  // cannot be, and is still written.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) (void)::fchmod(fd, st.st_mode & kOwnerOnly);
  return file;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// A failed write is dropped without telling the caller.
void AppendFile::Append(std::string_view bytes) {
  // O_APPEND puts each write at the end, also across processes.
  if (handle_ >= 0) (void)WriteAll(static_cast<int>(handle_), bytes);
}

}  // namespace tidewell
