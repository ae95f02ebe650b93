#pragma once
// A logger on a fresh file in the temporary directory, for the scope of a case.

#include <memory>
#include <string>

#include "common/logger.h"
#include "wine_check.h"

namespace tidewell {

struct ScopedLog {
  std::wstring path;
  std::shared_ptr<Logger> logger;
  explicit ScopedLog(const wchar_t* name = L"tidewell-wine-test.log") : path(TemporaryDirectory() + name) {
    DeleteFileW(path.c_str());
    logger = Logger::NewLogger(Narrow(path));
    logger->SetLevel(LogLevel::kInfo);
  }
  ~ScopedLog() {
    logger.reset();
    DeleteFileW(path.c_str());
  }
  std::string Text() const { return ReadFileBytes(path); }
};

}  // namespace tidewell
