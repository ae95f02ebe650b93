#pragma once
// What a crash leaves behind: a minidump of the process at the moment of the fault, so that
// whoever looks into it later has more than "the panel was gone", and one line in the log at
// the next start that names it.

#include <cstddef>
#include <string>

namespace tidewell {

// Dumps kept in the folder; the oldest go when a new one is written.
inline constexpr size_t kKeptCrashDumps = 5;

// The exception code a dump names when the C++ runtime would have ended the process quietly
// (an exception nobody caught, abort()): 0xE0 and "TDW".
inline constexpr unsigned long kRuntimeAbortCode = 0xE0544457;

// %LOCALAPPDATA%\Tidewell\crashes; empty when Windows cannot name the folder.
std::wstring DefaultCrashFolder();

// From now on an unhandled exception, a C++ exception nobody catches and abort() write a
// minidump "tidewell-<local time>-<process id>.dmp" into `folder` (made when missing), keep
// the newest kKeptCrashDumps, and then leave the crash to Windows as before: its error
// reporting ends the process and starts it again when it is registered for a restart.
// For the life of the process; the first call counts.
void InstallCrashHandler(const std::wstring& folder);

// The full path of the newest dump in `folder` that no earlier call named, or empty. It counts
// as named from now on, in this process and the next ones.
std::wstring TakeUnreportedCrashDump(const std::wstring& folder);

}  // namespace tidewell
