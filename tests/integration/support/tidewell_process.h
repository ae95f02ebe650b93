#pragma once
// Runs a copy of build/tidewell in a scratch directory, the way an installation lays it out:
// the executable alone, with whatever files a test puts beside it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tidewell {

class TidewellProcess {
 public:
  TidewellProcess();
  ~TidewellProcess();  // kills the process if it still runs

  const std::string& Dir() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  void WriteFile(const std::string& name, const std::string& text) const;
  std::string ReadFile(const std::string& name) const;

  // Environment on top of a clean one (no DISPLAY, xdg-open replaced by a recorder).
  void SetEnv(const std::string& key, const std::string& value) { env_[key] = value; }

  void Start();
  // Exit status once the process ended within `limit`, else nothing.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  bool Running();
  pid_t Pid() const { return pid_; }
  std::string StderrText() const { return ReadFile("stderr.txt"); }
  // Waits until app.log holds `text`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit);
  // Waits until the process accepts connections on 127.0.0.1:port.
  bool WaitListening(int port, std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The exit status of child process `pid` (128 + the signal for one killed) once it ended within
// `limit`, else nothing. The child is reaped.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// A TCP port on 127.0.0.1 that nobody listens on right now.
int FreePort();

// The one-line "server: port" configuration that keeps the program in setup mode.
std::string SetupModeConfig(int port);

// deployment.yaml pointing the member database and the back office at local servers.
std::string TestDeploymentYaml(int member_db_port = 3306, const std::string& backend_url = "http://127.0.0.1:9/");

}  // namespace tidewell
