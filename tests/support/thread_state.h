#pragma once
// What a thread is doing now, from /proc: a test that needs another thread to have got to its
// wait sees it there instead of pausing and hoping.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tidewell {

// The calling thread's id, as /proc/self/task names it.
inline pid_t ThisThreadId() { return ::gettid(); }

// The state letter of the thread whose folder is `task` (/proc/<pid>/task/<tid>): 'R' running,
// 'S' asleep on a lock, a wait or a read, 'T' stopped, …; 0 once it is gone.
inline char ThreadState(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  // "tid (name) S …": the name may hold spaces and parentheses; the state follows the last ')'.
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '\0';
}

// True while thread `tid` of this process sleeps: blocked on a lock, a wait or a read.
inline bool Sleeping(pid_t tid) { return ThreadState("/proc/self/task/" + std::to_string(tid)) == 'S'; }

}  // namespace tidewell
