// Force-included into the shared POSIX-style sources (file I/O, the logger) when they are
// built for Windows: the few POSIX names mingw-w64 lacks, mapped to the C runtime's own.
#pragma once

#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // declares localtime_r
#endif

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#define O_CLOEXEC O_NOINHERIT
// Windows opens no directories with _open: the directory flush after a rename is skipped.
#define O_DIRECTORY 0

inline int fsync(int fd) { return _commit(fd); }
// The C runtime has no permission bits beyond read-only, which O_CREAT already applies.
inline int fchmod(int, mode_t) { return 0; }
// No /proc: readlink fails, so ExecutablePath reports an error (the Windows code asks
// GetModuleFileNameW instead).
inline long readlink(const char*, char*, size_t) {
  errno = ENOSYS;
  return -1;
}
