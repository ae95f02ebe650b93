#pragma once
// A logger writing app.log into a scratch folder of its own, and what it has written so far.

#include <memory>
#include <string>

#include "common/logger.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace tidewell {

class TestLog {
 public:
  // Lines of `level` and above are written; by default the logger's own (errors only).
  explicit TestLog(LogLevel level = LogLevel::kError) : logger_(Logger::NewLogger(dir_.File("app.log"))) {
    logger_->SetLevel(level);
  }

  const std::shared_ptr<Logger>& Get() const { return logger_; }
  std::string Text() const { return FileText(dir_.File("app.log")); }
  // The scratch folder, for a test's other files.
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace tidewell
