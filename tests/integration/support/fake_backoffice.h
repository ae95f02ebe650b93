#pragma once
// An in-process stand-in for the back office: an HTTP server on 127.0.0.1 at a free port that
// records every request as it arrived and answers what the test has set for its path or its
// handler decides.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/loopback_httplib.h"

namespace tidewell {

// What the plain and the TLS back office do with a request, whichever server it came by: each
// request is recorded as it arrived and answered with what the test has set for its path, or
// with what its handler decides.
class BackofficeAnswers {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Extra headers, in order; a multimap, so several Set-Cookie headers are kept.
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering, to run a client into its time-out.
    std::chrono::milliseconds delay{0};
    // Announces the whole body's length but drops the connection after this many bytes of it.
    std::optional<size_t> cut_after;
    // A body made while it is sent, so a test can send hundreds of megabytes without holding
    // them: `body`, then `padding` bytes of `pad_byte`, then `body_tail`, with its length announced.
    size_t padding = 0;
    char pad_byte = ' ';
    std::string body_tail;
    // Sent chunked and never finished: `body`, then `pad_byte` for as long as the client reads.
    bool endless = false;
  };

  struct Request {
    std::string method;
    std::string target;  // the request line's target exactly as sent, query included
    std::string path;    // the path part as the server decoded it
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;

    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // The answer for a path (without the query, as decoded). Unset paths answer 404.
  void SetReply(const std::string& path, Reply reply);
  // Decides every answer itself, for replies that depend on the request.
  void SetHandler(std::function<Reply(const Request&)> handler);

  std::vector<Request> Requests() const;
  // Distinct client connections seen so far (told apart by their remote port).
  size_t ConnectionCount() const;

 protected:
  // Records `req` and writes its answer into `res`; the server's handler.
  void Answer(const httplib::Request& req, httplib::Response& res);
  // Ends the generated bodies still being sent: the server shuts down.
  void StopSending() { stopping_ = true; }

 private:
  mutable std::mutex state_lock_;
  std::map<std::string, Reply> replies_;
  std::function<Reply(const Request&)> handler_;
  std::vector<Request> requests_;
  std::set<int> remote_ports_;
  std::atomic<bool> stopping_{false};
};

// A back office answering by a `Server` of cpp-httplib (plain or TLS), served on loopback from
// Listen until the object goes.
template <typename Server>
class ServedBackoffice : public BackofficeAnswers {
 public:
  int Port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>/", with the final slash the stored base URLs have.
  std::string BaseURL() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/"; }

 protected:
  template <typename... ServerArguments>
  explicit ServedBackoffice(std::string scheme, ServerArguments&&... arguments)
      : server_(std::forward<ServerArguments>(arguments)...), scheme_(std::move(scheme)) {}
  ~ServedBackoffice() {
    StopSending();
    server_.stop();
    if (listen_thread_.joinable()) listen_thread_.join();
  }

  // Starts serving once the server is set up; `what` names it when it cannot bind.
  void Listen(const std::string& what) {
    port_ = ServeOnLoopback(
        server_, listen_thread_, [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); },
        what);
  }

  Server server_;

 private:
  const std::string scheme_;
  int port_ = -1;
  std::thread listen_thread_;
};

// The back office over plain HTTP; it listens once made.
class FakeBackoffice : public ServedBackoffice<httplib::Server> {
 public:
  FakeBackoffice();
};

}  // namespace tidewell
