/*
 * Lays out a scratch installation, starts the program in it with a controlled environment, and
 * watches it from outside through its exit status, its port and its files. Start forks and records
 * the pid; WaitExit reaps the child once and keeps the status, on which Running, WaitListening and
 * the destructor rely. The free functions pick a port and write the configuration texts a test
 * puts beside the executable.
 */
#include "support/tidewell_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/wait_until.h"

namespace tidewell {

TidewellProcess::TidewellProcess() {
  std::filesystem::copy_file(TIDEWELL_BINARY, dir_.File("tidewell"));
  // Start puts this folder first on PATH, so the script below is found before a system xdg-open.
  std::filesystem::create_directory(dir_.File("bin"));
  // Records instead of opening a browser.
  WriteFile("bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../xdg-open.txt\"\n");
  ::chmod(dir_.File("bin/xdg-open").c_str(), 0755);
}

TidewellProcess::~TidewellProcess() {
  // A stored status means the child is already reaped and its pid may belong to another process,
  // so only an unreaped one is killed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void TidewellProcess::WriteFile(const std::string& name, const std::string& text) const {
  std::ofstream(dir_.File(name), std::ios::binary) << text;
}

// A missing file reads as empty text, which lets WaitForLog poll before app.log exists.
std::string TidewellProcess::ReadFile(const std::string& name) const {
  std::ifstream in(dir_.File(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TidewellProcess::Start() {
  std::map<std::string, std::string> env = {
      {"PATH", dir_.File("bin") + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", dir_.Path()},
      {"XDG_CONFIG_HOME", dir_.File("xdg")},
      {"TZ", "UTC"},
  };
  // The test's settings win over the defaults: a PATH set through SetEnv replaces the whole value,
  // the recorder's folder included.
  for (const auto& [k, v] : env_) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);

  const std::string exe = dir_.File("tidewell");
  const std::string err_path = dir_.File("stderr.txt");
  status_.reset();  // a start after the last one ended: the next start of the installation
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir_.Path().c_str()) != 0) ::_exit(127);
    // Truncated at each start, so StderrText shows the latest run only.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    // The pointers refer to the strings in env_text, which must stay unchanged until execve; the
    // null pointer marks the end of the list.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  WaitUntil(
      [&] {
        int st = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and -1 on an error; both count as not
        // ended yet.
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        // A child that calls exit(3) gives 3, one killed by SIGKILL (9) gives 137.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit, std::chrono::milliseconds(20));
  return status;
}

std::optional<int> TidewellProcess::WaitExit(std::chrono::milliseconds limit) {
  // A child can be reaped only once; asking again after that would fail and look like a process
  // still running, so the first status is kept.
  if (!status_) status_ = WaitForExit(pid_, limit);
  return status_;
}

bool TidewellProcess::Running() { return !WaitExit(std::chrono::milliseconds(0)).has_value(); }

bool TidewellProcess::WaitListening(int port, std::chrono::milliseconds limit) {
  bool listening = false;
  WaitUntil(
      [&] {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        // Also stops when the process has ended, so a program that fails at startup does not use
        // up the whole limit.
        return listening || !Running();
      },
      limit, std::chrono::milliseconds(20));
  return listening;
}

bool TidewellProcess::WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
  // The whole file is searched each time, not just what the latest start added.
  return WaitUntil([&] { return ReadFile("app.log").find(text) != std::string::npos; }, limit,
                   std::chrono::milliseconds(20));
}

int FreePort() {
  // Below the kernel's ephemeral range (32768 and up), so no outgoing connection of another test
  // can take the port between this choice and the program's bind.
  static std::mt19937 pick(std::random_device{}());
  for (;;) {
    const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding fails when the port is taken. The socket never listens and is closed at once, so the
    // port is found free but not reserved.
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return port;
  }
}

std::string SetupModeConfig(int port) { return "server:\n  port: " + std::to_string(port) + "\n"; }

std::string TestDeploymentYaml(int member_db_port, const std::string& backend_url) {
  return "member_database:\n  host: 127.0.0.1\n  port: " + std::to_string(member_db_port) +
         "\n  username: member_reader\n  password: member-sandbox-pw\n  database: member_db\n"
         "backend_base_url: " +
         backend_url +
         "\n"
         "billing_default_password: abcd\n"
         "config_passphrase: \"test-passphrase-0123456789-abcdefghi\"\n";
}

}  // namespace tidewell
