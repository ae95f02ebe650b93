#include "desktop/task_runner.h"

namespace tidewell {

void TaskRunner::Launch(StoppableTask task) {
  MutexLock lock(lock_);
  threads_.emplace_back(std::move(task));
}

TaskRunner::~TaskRunner() {
  MutexLock lock(lock_);
  // All asked first, so that no task waits for another's turn to hear it.
  for (std::jthread& thread : threads_) thread.request_stop();
  for (std::jthread& thread : threads_) thread.join();
}

}  // namespace tidewell
