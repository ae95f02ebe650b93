/*
 * Ends a start that cannot go on: the claim is released, the reason goes to the log and a message
 * box, and then the process stops. The reporting step takes its logger and desktop services as
 * pointers, and either may be null.
 */
#include "shell/start_failure.h"

#include <filesystem>
#include <system_error>

#include "shell/single_instance.h"
#include "shell/startup.h"

namespace tidewell {

std::string StartFailureText(std::string_view reason, std::string_view log_path, bool logged) {
  std::string text = "Tidewell 无法启动。\n\n原因：";
  text += reason;
  text += "\n\n";
  text += logged ? "详细记录见程序所在文件夹中的日志文件 app.log：\n"
                 : "日志文件 app.log 无法写入，请检查程序所在文件夹是否可写：\n";
  text += log_path;
  return text;
}

std::string AbsoluteLogPath(std::string_view log_name) {
  // Typed as UTF-8 because a path built from plain char would be read in the system's code page on
  // Windows.
  const std::u8string name(log_name.begin(), log_name.end());
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(name), error);
  if (error) return std::string(log_name);
  const std::u8string shown = full.make_preferred().u8string();
  return std::string(shown.begin(), shown.end());
}

void ReportStartFailure(const StartFailureOutlets& outlets, std::string_view literal, std::string_view text) {
  // A null logger means the log could not be opened; it also switches the box's text to the advice
  // about a writable folder.
  if (outlets.logger) outlets.logger->LogError(literal, text);
  if (!outlets.services) return;
  std::string reason(literal);
  reason += text;
  outlets.services->ShowMessageBox(std::string(kStartFailureCaption),
                                   StartFailureText(reason, outlets.log_path, outlets.logger != nullptr),
                                   MessageKind::kError);
}

void StopAtStart(Logger* logger, InstallationClaim* claim, std::string_view literal, std::string_view text) {
  // Released before the box, which may wait for its OK: a new start meanwhile would otherwise hand
  // over to this failed one.
  if (claim) claim->Release();
  std::unique_ptr<DesktopServices> services = NewPlatformDesktopServices();
  ReportStartFailure(StartFailureOutlets{logger, services.get(), AbsoluteLogPath(kAppLogName)}, literal, text);
  FatalStop(literal, text);
}

}  // namespace tidewell
