#pragma once
// A start that cannot go on. The program is started at logon, without a console to show a line
// on: besides the one line on standard error that scripts read, the reason goes to app.log and,
// where a desktop is there, to a message box for the staff, which names where to look further.

#include <memory>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "desktop/desktop_services.h"

namespace tidewell {

class InstallationClaim;

inline constexpr std::string_view kStartFailureCaption = "Tidewell";
inline constexpr std::string_view kLogOpenFailure = "无法创建日志文件:";

// The box's text: that Tidewell could not start, the reason (the stop's literal and text, as
// standard error shows them) and where to look: app.log at `log_path` when the reason went there,
// else the folder that must let the log be written.
std::string StartFailureText(std::string_view reason, std::string_view log_path, bool logged);

// The full path of the log file `log_name`, opened relative to the working folder, in the form
// the system shows paths in.
std::string AbsoluteLogPath(std::string_view log_name);

// Where a stop at start is told, besides standard error.
struct StartFailureOutlets {
  Logger* logger = nullptr;  // null when the log could not be opened
  DesktopServices* services = nullptr;
  std::string log_path;
};

// An ERROR line with `literal` and `text` where the log is open, then the box, waiting until it
// is dismissed (the platform's box does nothing where no desktop can show it).
void ReportStartFailure(const StartFailureOutlets& outlets, std::string_view literal, std::string_view text);

// ReportStartFailure through the platform's message box, then FatalStop: the line on standard
// error and exit status 1. `claim`, when given, is let go of before the box waits, so that a
// start meanwhile is not handed over to a program that is only showing why it stopped.
[[noreturn]] void StopAtStart(Logger* logger, InstallationClaim* claim, std::string_view literal,
                              std::string_view text);

// The platform's message box and browser (shell/platform/…/start_failure_….cpp).
std::unique_ptr<DesktopServices> NewPlatformDesktopServices();

}  // namespace tidewell
