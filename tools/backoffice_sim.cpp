// Back-office simulator for the demo: the login and the member profile on 127.0.0.1, with a
// session cookie the way the real back office hands one out.
//
//   backoffice_sim --port PORT --account NAME --members FILE
//
// The account's password comes from the environment (BACKOFFICE_SIM_PASSWORD), so it never
// shows in a process list. FILE is the member list that scripts/demo dumps from the member
// database; a profile is answered for those members only.

#include <openssl/rand.h>
#include <signal.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/json_writer.h"
#include "demo_member.h"
#include "demo_profile.h"
#include "sources/mysql_pool.h"

namespace tidewell {

namespace {

constexpr const char* kSessionCookie = "PHPSESSID";
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Every profile the program shows costs a login, so sessions pile up; the oldest are dropped.
constexpr size_t kMaxSessions = 200;

struct Options {
  int port = 0;
  std::string account;
  std::string password;
  std::string members_path;
};

void LogLine(const std::string& text) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  fmt::print("{:02}:{:02}:{:02} {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  std::fflush(stdout);
}

std::string Answer(bool success, const std::string& message) {
  JsonWriter w;
  w.BeginObject().Key("success").Boolean(success).Key("message").String(message).EndObject();
  return w.Take();
}

class Sessions {
 public:
  // A fresh unguessable token, remembered as a live session.
  std::string Open() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string token;
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    std::lock_guard lock(sessions_lock_);
    live_.push_back(token);
    if (live_.size() > kMaxSessions) live_.pop_front();
    return token;
  }

  // True when the request's Cookie header carries a live session token.
  bool Admits(const std::string& cookie_header) {
    const std::string prefix = std::string(kSessionCookie) + "=";
    size_t start = 0;
    while (start < cookie_header.size()) {
      size_t end = cookie_header.find(';', start);
      std::string pair = cookie_header.substr(start, end == std::string::npos ? std::string::npos : end - start);
      pair.erase(0, pair.find_first_not_of(' '));
      if (pair.starts_with(prefix)) {
        std::string token = pair.substr(prefix.size());
        std::lock_guard lock(sessions_lock_);
        for (const auto& live : live_)
          if (live == token) return true;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

 private:
  std::mutex sessions_lock_;  // guards live_
  std::deque<std::string> live_;
};

std::chrono::sys_days LocalToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<int>(ParseSqlInteger(value).value_or(0));
    else if (flag == "--account") o.account = value;
    else if (flag == "--members") o.members_path = value;
    else return std::nullopt;
  }
  if (argc % 2 == 0) return std::nullopt;
  const char* password = std::getenv("BACKOFFICE_SIM_PASSWORD");
  o.password = password ? password : "";
  if (o.port <= 0 || o.port > 65535 || o.account.empty() || o.password.empty() || o.members_path.empty())
    return std::nullopt;
  return o;
}

}  // namespace

}  // namespace tidewell

int main(int argc, char** argv) {
  using namespace tidewell;
  auto options = ParseOptions(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: BACKOFFICE_SIM_PASSWORD=… {} --port PORT --account NAME --members FILE\n",
               argc > 0 ? argv[0] : "backoffice_sim");
    return 2;
  }
  auto members = ReadDemoMembers(options->members_path);
  if (!members) {
    fmt::print(stderr, "backoffice_sim: {}\n", members.error().Message());
    return 1;
  }

  // Stop requests arrive as signals; a thread of its own waits for them, so the server is
  // stopped from ordinary code and not from inside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
  // simulator bind the same port silently and share the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Sessions sessions;

  // The program sends the path with two slashes when its base URL ends in "/"; both forms are
  // the same page to the back office.
  server.Post(R"(/{1,2}api/auth/login\.php)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string username = req.get_param_value("username");
    const bool accepted = username == options->account && req.get_param_value("password") == options->password;
    if (!accepted) {
      LogLine(fmt::format("login refused for \"{}\"", username));
      res.set_content(Answer(false, "用户名或密码错误"), kJsonType);
      return;
    }
    std::string token = sessions.Open();
    if (token.empty()) {
      res.status = 500;
      res.set_content(Answer(false, "服务器繁忙，请稍后再试"), kJsonType);
      return;
    }
    res.set_header("Set-Cookie", fmt::format("{}={}; path=/; HttpOnly", kSessionCookie, token));
    JsonWriter w;
    w.BeginObject().Key("success").Boolean(true).Key("user_type").String("store_admin");
    w.Key("expire_time").String(std::to_string(std::time(nullptr) + 8 * 3600));
    w.Key("redirect").String("/admin/index.php").Key("message").String("登录成功").EndObject();
    res.set_content(w.Take(), kJsonType);
    LogLine(fmt::format("login \"{}\"", username));
  });

  server.Get(R"(/{1,2}api/member/profile_stats\.php)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!sessions.Admits(req.get_header_value("Cookie"))) {
      LogLine("profile refused: no session");
      res.status = 401;
      res.set_content(Answer(false, "未登录或登录已过期"), kJsonType);
      return;
    }
    auto id = ParseSqlInteger(req.get_param_value("user_id"));
    const DemoMember* member = nullptr;
    for (const auto& m : *members)
      if (id && m.id == *id) member = &m;
    if (!member) {
      LogLine(fmt::format("profile of unknown member {}", req.get_param_value("user_id")));
      res.set_content(Answer(false, "会员不存在"), kJsonType);
      return;
    }
    res.set_content(DemoProfileReply(*member, LocalToday()), kJsonType);
    LogLine(fmt::format("profile of member {} ({})", member->id, member->username));
  });

  if (!server.bind_to_port("127.0.0.1", options->port)) {
    fmt::print(stderr, "backoffice_sim: cannot listen on 127.0.0.1:{}\n", options->port);
    return 1;
  }
  std::atomic<bool> listenDone{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // stop() is only good once the server runs.
    while (!listenDone && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!listenDone) server.stop();
  });
  LogLine(fmt::format("back office listening on http://127.0.0.1:{}/ for account \"{}\", {} members", options->port,
                      options->account, members->size()));
  server.listen_after_bind();
  listenDone = true;
  kill(getpid(), SIGTERM);  // wakes the waiting thread when the server ended on its own
  stopper.join();
  return 0;
}
