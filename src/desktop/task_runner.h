#pragma once
// The tasks the user interface runs beside its main thread (the docking, the peek-strip
// watcher), each on a thread that whoever started it owns and joins.

#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace tidewell {

// A task on a thread of its own, told by `stop` when its owner wants it to end.
using StoppableTask = std::function<void(std::stop_token stop)>;
// Starts a task; whoever runs the thread asks it to stop and joins it.
using TaskLauncher = std::function<void(StoppableTask task)>;

// Owns the threads of the tasks it starts: when it goes, it asks each task to stop and joins it.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner() EXCLUDES(lock_);

  void Launch(StoppableTask task) EXCLUDES(lock_);
  // Launch as a TaskLauncher; valid while this object lives.
  TaskLauncher Launcher() {
    return [this](StoppableTask task) { Launch(std::move(task)); };
  }

 private:
  Mutex lock_;
  std::vector<std::jthread> threads_ GUARDED_BY(lock_);
};

}  // namespace tidewell
